/*
 * Builds FileStamp values from stat, fstat or fstatat through one converter, so stamps of a path,
 * an open descriptor and a folder entry compare field by field alike.
 */
#include "platform/unix/FileStamp.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// Any mode other than a regular file or a folder, such as a link seen through ofEntry, leaves both
// regular and directory false.
FileStamp stampFrom(const struct stat& info) {
    FileStamp stamp;
    stamp.device = static_cast<quint64>(info.st_dev);
    stamp.inode = static_cast<quint64>(info.st_ino);
    stamp.size = static_cast<qint64>(info.st_size);
    stamp.modifiedSeconds = static_cast<qint64>(info.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<qint64>(info.st_mtim.tv_nsec);
    stamp.regular = S_ISREG(info.st_mode);
    stamp.directory = S_ISDIR(info.st_mode);
    return stamp;
}

} // namespace

bool FileStamp::changedRecently() const {
    // Wall-clock time, the clock st_mtim is recorded in. Example: a file modified at second 100
    // counts as recent while now is 100 or 101, and no longer at 102.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds are enough: "recent" here means within the last one to two seconds.
    return modifiedSeconds + 1 >= static_cast<qint64>(now.tv_sec);
}

std::optional<FileStamp> FileStamp::of(const QString& path) {
    struct stat info {};
    // An empty path yields none without calling stat.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return stampFrom(info);
}

std::optional<FileStamp> FileStamp::ofDescriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return stampFrom(info);
}

std::optional<FileStamp> FileStamp::ofEntry(int directoryFd, const char* name) {
    struct stat info {};
    if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return stampFrom(info);
}
