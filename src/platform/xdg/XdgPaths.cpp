/*
 * Resolves home and the XDG data and config folders from the environment, falling back to the XDG
 * defaults under home, and rewrites agent paths that begin with a tilde.
 */
#include "platform/Paths.h"

#include <QDir>

namespace {

QString environmentOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    // The XDG base directory rules ignore relative values.
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return fallback;
    return value;
}

} // namespace

namespace Paths {

QString homeDirectory() {
    return environmentOr("HOME", QDir::homePath());
}

QString applicationSupportDirectory() {
    return environmentOr("XDG_DATA_HOME", homeDirectory() + QStringLiteral("/.local/share"));
}

QString agentApplicationSupportDirectory() {
    return environmentOr("XDG_CONFIG_HOME", homeDirectory() + QStringLiteral("/.config"));
}

QString settingsDirectory() {
    return agentApplicationSupportDirectory() + QStringLiteral("/Velomar");
}

// Example: with XDG_CONFIG_HOME unset and home /home/u, "~/Library/Application Support/X/y"
// becomes "/home/u/.config/X/y" and "~/z" becomes "/home/u/z"; "~user/z" and absolute paths pass
// unchanged.
QString expandAgentPath(const QString& path) {
    static const QString appSupport = QStringLiteral("~/Library/Application Support");
    if (path == appSupport || path.startsWith(appSupport + QLatin1Char('/')))
        return agentApplicationSupportDirectory() + path.mid(appSupport.size());
    if (path == QLatin1String("~"))
        return homeDirectory();
    if (path.startsWith(QLatin1String("~/")))
        return homeDirectory() + path.mid(1);
    return path;
}

} // namespace Paths
