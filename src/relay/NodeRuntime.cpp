/*
 * Locates a Node.js executable in three stages and stops at the first hit: fixed paths first, then
 * the newest nvm-installed version, then the directories of PATH. NodeSearch::standard() builds
 * those three lists from the environment, newestNvmNode() ranks nvm's version folders, and
 * findNodePath() walks the stages in order. Every stage accepts only a regular file with the
 * executable bit.
 */
#include "relay/NodeRuntime.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVersionNumber>

#include <algorithm>

namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

NodeSearch NodeSearch::standard() {
    NodeSearch search;
    search.candidates = {QStringLiteral("/usr/local/bin/node"), QStringLiteral("/opt/homebrew/bin/node"),
                         QStringLiteral("/usr/bin/node")};
    QString nvm = qEnvironmentVariable("NVM_DIR");
    // An unset or relative NVM_DIR falls back to ~/.nvm under Paths::homeDirectory().
    if (nvm.isEmpty() || !QDir::isAbsolutePath(nvm))
        nvm = Paths::homeDirectory() + QStringLiteral("/.nvm");
    search.nvmVersionsDirectory = nvm + QStringLiteral("/versions/node");
    for (const QString& folder : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // An empty or relative PATH entry means the current directory: never a place to
        // take a program from.
        if (QDir::isAbsolutePath(folder))
            search.pathDirectories += folder;
    }
    return search;
}

std::optional<QString> newestNvmNode(const QString& versionsDirectory) {
    QList<std::pair<QVersionNumber, QString>> versions;
    const QStringList names = QDir(versionsDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1Char('v')))
            continue;
        // fromString stops at the first character it cannot parse and stores that index in end.
        // For "v18.17.0" the rest "18.17.0" is 7 long and end is 7, so it is kept; "v18.0.0-rc"
        // stops early and is skipped.
        qsizetype end = 0;
        const QVersionNumber version = QVersionNumber::fromString(name.mid(1), &end);
        if (version.isNull() || end != name.size() - 1)
            continue;
        versions.append({version, name});
    }
    // Sorted newest first, so "v10.0.0" is tried before "v9.1.0". A newer folder without an
    // executable bin/node falls through to the next one.
    std::sort(versions.begin(), versions.end(),
              [](const auto& left, const auto& right) { return left.first > right.first; });
    for (const auto& [version, name] : versions) {
        const QString node = versionsDirectory + QLatin1Char('/') + name + QStringLiteral("/bin/node");
        if (isExecutableFile(node))
            return node;
    }
    return std::nullopt;
}

std::optional<QString> findNodePath(const NodeSearch& search) {
    for (const QString& candidate : search.candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    if (!search.nvmVersionsDirectory.isEmpty()) {
        if (auto node = newestNvmNode(search.nvmVersionsDirectory))
            return node;
    }
    // Without folders findExecutable would search the PATH after all.
    if (search.pathDirectories.isEmpty())
        return std::nullopt;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("node"), search.pathDirectories);
    // The hit is checked again with the same file-and-executable test the other stages use.
    if (!found.isEmpty() && isExecutableFile(found))
        return found;
    return std::nullopt;
}
