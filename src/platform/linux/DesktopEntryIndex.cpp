/*
 * Indexes application desktop entries from the application folders and rebuilds the index on
 * demand. build walks every root breadth-first, stamping each folder with stat before listing it,
 * and feeds .desktop files to Builder, which keeps the first readable, well-formed entry per id.
 * current compares the saved stamps with fresh ones under the mutex and builds a new snapshot when
 * any differs. Callers keep holding their shared snapshot even after a rebuild replaces it.
 */
#include "platform/linux/DesktopEntryIndex.h"

#include "platform/Paths.h"
#include "platform/linux/DesktopExec.h"
#include "platform/unix/ReadOnlyFile.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// Desktop entries are small; anything larger is not one.
constexpr qint64 maximumEntrySize = 256 * 1024;
// Deep enough for vendor sub-folders (applications/kde4/…), bounded against symlink loops.
constexpr int maximumDepth = 4;

QStringList dataDirectories() {
    QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    // The default list applies when the variable is unset or empty; relative entries are dropped
    // below.
    if (value.isEmpty())
        value = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders;
    for (const QString& folder : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    return folders;
}

bool tryExecFound(const QString& tryExec) {
    // No TryExec means nothing to check; a bare name is searched on PATH.
    if (tryExec.isEmpty())
        return true;
    if (QDir::isAbsolutePath(tryExec))
        return QFileInfo(tryExec).isExecutable();
    return !QStandardPaths::findExecutable(tryExec).isEmpty();
}

struct Builder {
    std::shared_ptr<DesktopEntryIndex::Snapshot> snapshot = std::make_shared<DesktopEntryIndex::Snapshot>();
    QSet<QString> claimedIds;

    void addFile(const QString& filePath, const QString& id) {
        // Roots are scanned in priority order, so an id claimed by an earlier file hides every
        // later file with the same id.
        if (claimedIds.contains(id))
            return;
        // Never waits on a FIFO or device planted under an entry's name.
        const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(filePath);
        const std::optional<QByteArray> text = file ? file->readAll(maximumEntrySize) : std::nullopt;
        if (!text)
            return; // unreadable: a later folder may still provide the id
        const std::optional<DesktopEntry> entry = DesktopEntry::parse(*text, id, filePath);
        if (!entry)
            return;
        // Claimed only after a successful parse, so a malformed or unreadable copy does not hide a
        // valid one further on.
        claimedIds.insert(id);
        // Hidden=true deletes the entry, including copies in later folders.
        if (entry->hidden || entry->type != QLatin1String("Application") || !tryExecFound(entry->tryExec))
            return;
        snapshot->byId.insert(id, *entry);
        snapshot->idByFilePath.insert(filePath, id);
        if (const auto program = DesktopExec::programName(*entry))
            snapshot->idsByProgram[*program].append(id);
    }
};

} // namespace

QStringList DesktopEntryIndex::applicationDirectories() {
    const QString applications = QStringLiteral("/applications");
    QStringList folders{Paths::applicationSupportDirectory() + applications};
    for (const QString& data : dataDirectories())
        folders.append(data + applications);
    folders.append(Paths::applicationSupportDirectory() +
                   QStringLiteral("/flatpak/exports/share/applications"));
    folders.append(QStringLiteral("/var/lib/flatpak/exports/share/applications"));
    // Keeps the first occurrence, so a folder listed twice keeps its higher priority.
    folders.removeDuplicates();
    return folders;
}

QString DesktopEntryIndex::desktopIdFor(const QString& relativePath) {
    QString id = relativePath;
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    // "kde4/konsole.desktop" becomes "kde4-konsole".
    return id.replace(QLatin1Char('/'), QLatin1Char('-'));
}

DesktopEntryIndex::FolderStamp DesktopEntryIndex::stampOf(const QString& path) {
    FolderStamp stamp;
    stamp.path = path;
    struct stat info;
    // A missing folder, or a path that is not a directory, gives a stamp with exists false and
    // zero fields, so its later appearance compares unequal.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return stamp;
    stamp.exists = true;
    // Device and inode catch a folder replaced by another one with the same modification time.
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    return stamp;
}

std::shared_ptr<const DesktopEntryIndex::Snapshot> DesktopEntryIndex::build(const QStringList& roots,
                                                                            QList<FolderStamp>& stamps) {
    Builder builder;
    stamps.clear();
    for (const QString& root : roots) {
        // Each folder is stamped before it is read, so a change during the scan shows next time.
        QList<QPair<QString, int>> pending{{QString(), 0}};
        while (!pending.isEmpty()) {
            const auto [relative, depth] = pending.takeFirst();
            const QString folderPath = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
            const FolderStamp stamp = stampOf(folderPath);
            // Missing folders are stamped too, so creating one later triggers a rebuild.
            stamps.append(stamp);
            if (!stamp.exists)
                continue;
            const QDir folder(folderPath);
            const QFileInfoList children = folder.entryInfoList(
                QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
            for (const QFileInfo& child : children) {
                const QString childRelative =
                    relative.isEmpty() ? child.fileName() : relative + QLatin1Char('/') + child.fileName();
                if (child.isDir()) {
                    if (depth + 1 < maximumDepth)
                        pending.append({childRelative, depth + 1});
                } else if (child.fileName().endsWith(QLatin1String(".desktop"))) {
                    builder.addFile(child.filePath(), desktopIdFor(childRelative));
                }
            }
        }
    }
    return builder.snapshot;
}

std::shared_ptr<const DesktopEntryIndex::Snapshot> DesktopEntryIndex::current() const {
    const QStringList roots = applicationDirectories();
    QMutexLocker lock(&m_mutex);
    // The roots are recomputed on every call, so a changed environment also forces a rebuild.
    bool fresh = m_snapshot && roots == m_roots;
    for (qsizetype i = 0; fresh && i < m_stamps.size(); ++i)
        fresh = stampOf(m_stamps.at(i).path) == m_stamps.at(i);
    if (!fresh) {
        m_roots = roots;
        m_snapshot = build(roots, m_stamps);
    }
    return m_snapshot;
}
