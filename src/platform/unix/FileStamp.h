#pragma once

#include <QString>

#include <QtGlobal>

#include <optional>

// The identity and version of a file as the file system reports it: which file (device,
// inode), how long, and when it last changed (to the nanosecond). Equal stamps mean a result
// computed from the file may be reused.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    bool regular = false;
    bool directory = false;

    bool operator==(const FileStamp& other) const = default;

    bool sameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    // A file changed within the last second may change again within the same timestamp tick
    // without its stamp changing, so a result read from it is not kept.
    bool changedRecently() const;

    // Follows symbolic links, as opening the path would. None when nothing is there.
    static std::optional<FileStamp> of(const QString& path);
    static std::optional<FileStamp> ofDescriptor(int fd);
    // The link itself, not what it points to.
    static std::optional<FileStamp> ofEntry(int directoryFd, const char* name);
};
