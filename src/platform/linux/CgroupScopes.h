#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

// The systemd units desktops start applications in (cgroup v2): app-<launcher>-<id>-<n>.scope,
// app-<launcher>-<id>@<n>.service and Flatpak's app-flatpak-<appid>-<n>.scope, read from the
// user manager's app.slice. One directory listing per call, plus cgroup.procs of the units
// that belong to a known application.
class CgroupScopes {
public:
    // Without a folder, the user manager's app.slice is found on first use.
    explicit CgroupScopes(QString appSliceDirectory = QString());

    // The application ids a unit name may stand for, most specific first: for
    // "app-gnome-lm\x2dstudio-4242.scope" that is "lm-studio" (launcher dropped) and then
    // "gnome-lm-studio". Empty for names that are not application units.
    static QStringList desktopIdsOfUnit(const QString& unitName);

    // Process id -> bundle identifier for every process in an application unit whose id the
    // identity table knows. `uid` picks the user manager when this process is not below one.
    QHash<qint32, QString> processesOfKnownApplications(uint uid) const;

private:
    static QString findAppSliceDirectory(uint uid);

    mutable QMutex m_mutex;
    mutable QString m_appSliceDirectory;
};
