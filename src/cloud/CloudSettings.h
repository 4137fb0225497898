#pragma once

#include <QList>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

// The cloud account's three settings, strings in the [General] section of an INI file. The
// file holds the relay token, so its folder is private (0700) and the file is created
// private (0600) before anything is written into it.
class CloudSettings {
public:
    static inline const QString emailKey = QStringLiteral("velomar_cloud_email");
    static inline const QString tokenKey = QStringLiteral("velomar_cloud_token");
    static inline const QString relayUrlKey = QStringLiteral("velomar_cloud_relay_url");

    // $XDG_CONFIG_HOME/Velomar/Velomar.ini, read from the environment on each call.
    static QString defaultPath();

    explicit CloudSettings(QString path);

    const QString& path() const { return m_path; }

    // The value under `key` when the file holds it as a string (a list or nothing is not
    // one). Read from the file on each call.
    std::optional<QString> string(const QString& key) const;

    // Each write reaches the file before it returns; false when it did not (the reason is in
    // lastError()).
    bool setStrings(const QList<QPair<QString, QString>>& values);
    bool remove(const QStringList& keys);
    QString lastError() const { return m_lastError; }

private:
    bool prepareFile();
    bool sync(QSettings& settings);

    QString m_path;
    QString m_lastError;
};
