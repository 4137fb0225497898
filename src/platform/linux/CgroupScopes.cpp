/*
 * Maps processes to known applications by reading the cgroup v2 tree of the user's systemd
 * manager. processesOfKnownApplications finds the app.slice folder once and caches it under the
 * mutex. It then lists the unit folders there and in the app-….slice folders directly inside it,
 * and turns each unit name into candidate desktop ids with desktopIdsOfUnit. For the first id the
 * identity table maps to a bundle, it reads the unit's cgroup.procs into the result.
 */
#include "platform/linux/CgroupScopes.h"

#include "platform/linux/IdentityTable.h"

#include <QFile>

#include <dirent.h>

namespace {

// systemd escapes '-' inside a name part as \x2d (and other bytes likewise).
QString unescapeUnitPart(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs all four characters of "\xNN" to be present; for "lm\x2dstudio" the code 0x2d
        // becomes '-' and the loop skips past the two hex digits. A sequence whose digits do not
        // parse is copied literally.
        if (text.at(i) == QLatin1Char('\\') && i + 3 < text.size() && text.at(i + 1) == QLatin1Char('x')) {
            bool ok = false;
            const int code = text.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(QChar(code));
                i += 3;
                continue;
            }
        }
        out.append(text.at(i));
    }
    return out;
}

void readProcesses(const QString& unitDirectory, const QString& bundle, QHash<qint32, QString>& out) {
    QFile procs(unitDirectory + QStringLiteral("/cgroup.procs"));
    if (!procs.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : procs.readAll().split('\n')) {
        bool ok = false;
        // The empty piece after the last newline fails to parse and is skipped; a pid seen twice
        // keeps the bundle inserted last.
        const qint32 pid = line.trimmed().toInt(&ok);
        if (ok && pid > 0)
            out.insert(pid, bundle);
    }
}

} // namespace

CgroupScopes::CgroupScopes(QString appSliceDirectory) : m_appSliceDirectory(std::move(appSliceDirectory)) {}

QStringList CgroupScopes::desktopIdsOfUnit(const QString& unitName) {
    if (!unitName.startsWith(QLatin1String("app-")))
        return {};
    // Trace: "app-gnome-lm\x2dstudio-4242.scope" leaves "gnome-lm\x2dstudio-4242", and dropping
    // the instance suffix gives "gnome-lm\x2dstudio". Splitting happens before unescaping, so an
    // escaped dash never counts as a separator.
    QString body = unitName.mid(4);
    if (body.endsWith(QLatin1String(".scope"))) {
        body.chop(6);
        // The trailing "-<n>" (a number or a random string) tells instances apart.
        const qsizetype dash = body.lastIndexOf(QLatin1Char('-'));
        if (dash <= 0)
            return {};
        body.truncate(dash);
    } else if (body.endsWith(QLatin1String(".service"))) {
        body.chop(8);
        const qsizetype at = body.indexOf(QLatin1Char('@'));
        if (at == 0)
            return {};
        if (at > 0)
            body.truncate(at);
    } else {
        return {};
    }
    QStringList ids;
    // Only the first '-' is taken as the launcher boundary, so "gnome-lm-studio" yields
    // "lm-studio" first and the full body second.
    const qsizetype dash = body.indexOf(QLatin1Char('-'));
    if (dash > 0)
        ids.append(unescapeUnitPart(body.mid(dash + 1)));
    ids.append(unescapeUnitPart(body));
    return ids;
}

QString CgroupScopes::findAppSliceDirectory(uint uid) {
    const QString cgroupRoot = QStringLiteral("/sys/fs/cgroup");
    // Below our own user manager when we run in the desktop session; else that user's default.
    QFile self(QStringLiteral("/proc/self/cgroup"));
    const QString manager = QStringLiteral("user@%1.service").arg(uid);
    if (self.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : self.readAll().split('\n')) {
            if (!line.startsWith("0::"))
                continue;
            const QString path = QString::fromUtf8(line.mid(3));
            const qsizetype at = path.indexOf(QLatin1Char('/') + manager);
            if (at >= 0)
                return cgroupRoot + path.left(at + 1 + manager.size()) + QStringLiteral("/app.slice");
        }
    }
    // Reached when /proc/self/cgroup cannot be read or has no "0::" line below this uid's manager.
    return cgroupRoot + QStringLiteral("/user.slice/user-%1.slice/").arg(uid) + manager +
           QStringLiteral("/app.slice");
}

QHash<qint32, QString> CgroupScopes::processesOfKnownApplications(uint uid) const {
    QHash<qint32, QString> processes;
    QString slice;
    {
        // Where our manager's app.slice is does not change while we run.
        QMutexLocker lock(&m_mutex);
        if (m_appSliceDirectory.isEmpty())
            m_appSliceDirectory = findAppSliceDirectory(uid);
        slice = m_appSliceDirectory;
    }
    QStringList folders{slice};
    // The list grows while it is walked; only the top folder (index 0) adds nested slices, so
    // nesting is followed one level deep.
    for (qsizetype index = 0; index < folders.size(); ++index) {
        DIR* directory = ::opendir(QFile::encodeName(folders.at(index)).constData());
        if (!directory)
            continue;
        while (const dirent* entry = ::readdir(directory)) {
            // DT_UNKNOWN is let through because some file systems do not fill d_type; "." and ".."
            // then give no ids and are ignored.
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                continue;
            const QString name = QFile::decodeName(entry->d_name);
            // Desktops may group units in app-….slice folders one level down.
            if (index == 0 && name.startsWith(QLatin1String("app-")) &&
                name.endsWith(QLatin1String(".slice"))) {
                folders.append(folders.at(index) + QLatin1Char('/') + name);
                continue;
            }
            for (const QString& id : desktopIdsOfUnit(name)) {
                if (const auto bundle = IdentityTable::bundleForDesktopId(id)) {
                    const LinuxIdentity* identity = IdentityTable::forBundleIdentifier(*bundle);
                    if (identity && identity->runsAsApplication)
                        readProcesses(folders.at(index) + QLatin1Char('/') + name, *bundle, processes);
                    // The first id the table knows decides the unit, even when that identity does
                    // not run as an application, so the less specific id is not tried.
                    break;
                }
            }
        }
        ::closedir(directory);
    }
    return processes;
}
