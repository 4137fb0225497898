/*
 * Saves the home and XDG variables, points them into a temporary directory with its folders
 * created, and restores them on destruction. writeFile places files below that home.
 */
#include "fakes/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char* const variables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_DATA_DIRS"};
}

TestHome::TestHome() {
    for (const char* name : variables) {
        // An unset variable is kept apart from one set to empty, so the destructor can unset it
        // instead of leaving it empty.
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    const QByteArray root = QFile::encodeName(m_dir.path());
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_DATA_DIRS", root + "/share");
    // The folders are created up front, so code under test finds them already existing.
    for (const char* folder : {"/.config", "/.local/share", "/.cache", "/share"})
        QDir().mkpath(m_dir.path() + QLatin1String(folder));
}

TestHome::~TestHome() {
    // Runs before m_dir is destroyed, and that destruction removes the temporary directory.
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString TestHome::writeFile(const QString& relativePath, const QByteArray& contents) const {
    const QString full = path() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    // If opening fails, no file is written, but the path is still returned.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    return full;
}
