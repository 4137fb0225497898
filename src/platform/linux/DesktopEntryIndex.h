#pragma once

#include "platform/linux/DesktopEntry.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <memory>

// The installed applications' desktop entries, by desktop-file id. Rebuilt only when one of
// the application folders (or a folder below them) changes its modification time; checking
// costs one stat per folder. Safe to use from several threads at once.
class DesktopEntryIndex {
public:
    struct Snapshot {
        QHash<QString, DesktopEntry> byId;
        QHash<QString, QString> idByFilePath;
        // Base name of the program an entry runs -> ids of the entries running it.
        QHash<QString, QStringList> idsByProgram;
    };

    // $XDG_DATA_HOME/applications, each $XDG_DATA_DIRS/*/applications, then the Flatpak
    // exports; an id found in an earlier folder hides the same id in later ones.
    static QStringList applicationDirectories();

    // The desktop-file id of a file below one of the folders: the relative path with '/'
    // turned into '-' and without ".desktop".
    static QString desktopIdFor(const QString& relativePath);

    // The index as it is now, rebuilt first if a folder changed.
    std::shared_ptr<const Snapshot> current() const;

private:
    struct FolderStamp {
        QString path;
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 seconds = 0;
        qint64 nanoseconds = 0;
        bool operator==(const FolderStamp&) const = default;
    };
    static FolderStamp stampOf(const QString& path);
    static std::shared_ptr<const Snapshot> build(const QStringList& roots, QList<FolderStamp>& stamps);

    mutable QMutex m_mutex;
    mutable std::shared_ptr<const Snapshot> m_snapshot;
    mutable QStringList m_roots;
    mutable QList<FolderStamp> m_stamps;
};
