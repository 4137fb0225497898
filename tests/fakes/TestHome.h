#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throwaway home: HOME and the XDG folders point into a fresh temporary directory for the
// life of the object, and back to what they were afterwards.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString configHome() const { return path() + QStringLiteral("/.config"); }
    QString dataHome() const { return path() + QStringLiteral("/.local/share"); }
    QString dataDir() const { return path() + QStringLiteral("/share"); }

    // Writes a file below the home (creating folders); returns its absolute path.
    QString writeFile(const QString& relativePath, const QByteArray& contents) const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, std::optional<QByteArray>>> m_saved;
};
