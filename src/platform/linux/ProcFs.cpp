/*
 * Reads single fields of one process from files and symbolic links under an open /proc directory,
 * opening each one relative to it with openat or readlinkat, so a caller scanning many processes
 * opens /proc only once. Each reader gets nullopt when the open, read or link fails, and never
 * reads more than one fixed buffer. The status and parentOf overloads that take a number open
 * /proc themselves for a single question and close it again.
 */
#include "platform/linux/ProcFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads /proc/<pid>/<file> into the buffer; the number of bytes, or -1.
ssize_t readProcFile(int procDirectory, const char* pid, const char* file, char* buffer, size_t capacity) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s", pid, file);
    const int fd = ::openat(procDirectory, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // One read only: a longer file comes back cut at capacity bytes, and the buffer is not
    // null-terminated.
    const ssize_t length = ::read(fd, buffer, capacity);
    ::close(fd);
    return length;
}

QByteArray baseName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

namespace ProcFs {

std::optional<QByteArray> processName(int procDirectory, const char* pid) {
    char buffer[64];
    const ssize_t length = readProcFile(procDirectory, pid, "comm", buffer, sizeof buffer);
    if (length <= 0)
        return std::nullopt;
    // The line feed is dropped only when present, so "bash\n" (5 bytes) gives "bash".
    return QByteArray(buffer, buffer[length - 1] == '\n' ? length - 1 : length);
}

std::optional<QByteArray> executableBaseName(int procDirectory, const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/exe", pid);
    char target[4096];
    const ssize_t length = ::readlinkat(procDirectory, path, target, sizeof target);
    // readlinkat does not terminate the text, and a result that fills the whole buffer may be cut
    // short, so it is refused rather than returned truncated.
    if (length <= 0 || static_cast<size_t>(length) == sizeof target)
        return std::nullopt;
    // Only the part after the last '/' is kept: "/usr/bin/python3" gives "python3".
    QByteArray name = baseName(QByteArray(target, length));
    // A replaced or deleted executable reads "name (deleted)".
    if (name.endsWith(" (deleted)"))
        name.chop(10);
    return name;
}

std::optional<QByteArray> workingFolder(int procDirectory, const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/cwd", pid);
    char target[4096];
    const ssize_t length = ::readlinkat(procDirectory, path, target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target)
        return std::nullopt;
    return QByteArray(target, length);
}

std::optional<QByteArrayList> commandLine(int procDirectory, const char* pid) {
    static constexpr size_t capacity = 16 * 1024;
    QByteArray buffer(capacity, Qt::Uninitialized);
    const ssize_t length = readProcFile(procDirectory, pid, "cmdline", buffer.data(), capacity);
    if (length < 0)
        return std::nullopt;
    // An empty read (length 0) is not a failure; it reaches the empty list below.
    buffer.truncate(length);
    if (buffer.endsWith('\0'))
        buffer.chop(1);
    if (buffer.isEmpty())
        return QByteArrayList(); // kernel threads and zombies have none
    // After the trailing NUL is chopped, "ls\0-l\0" splits into ["ls", "-l"]; empty arguments stay
    // as empty entries.
    return buffer.split('\0');
}

std::optional<Status> status(int procDirectory, const char* pid) {
    char buffer[512];
    // One byte is held back for the terminator written below, which strrchr and strtol rely on.
    const ssize_t length = readProcFile(procDirectory, pid, "stat", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::nullopt;
    buffer[length] = '\0';
    // "pid (name) state ppid pgrp session tty_nr …": the name may hold spaces and parentheses,
    // so look from the last closing parenthesis.
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ')
        return std::nullopt;
    Status result;
    result.state = close[2];
    long fields[4] = {}; // ppid, pgrp, session, tty_nr
    // close + 4 skips ") S " and lands on ppid; strtol skips the space before each following
    // field, and any field it cannot parse fails the whole status.
    const char* at = close + 4;
    for (long& field : fields) {
        char* end = nullptr;
        field = std::strtol(at, &end, 10);
        if (end == at)
            return std::nullopt;
        at = end;
    }
    result.parent = static_cast<qint32>(fields[0]);
    result.session = static_cast<qint32>(fields[2]);
    result.terminal = static_cast<int>(fields[3]);
    return result;
}

std::optional<qint32> parentOf(int procDirectory, const char* pid) {
    const auto found = status(procDirectory, pid);
    if (!found)
        return std::nullopt;
    return found->parent;
}

std::optional<uid_t> ownerOf(int procDirectory, const char* pid) {
    struct stat info;
    // The owner is read from the /proc/<pid> directory entry itself.
    if (::fstatat(procDirectory, pid, &info, 0) != 0)
        return std::nullopt;
    return info.st_uid;
}

std::optional<Status> status(qint32 pid) {
    // A fresh /proc descriptor for each call, closed before returning.
    const int procDirectory = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procDirectory < 0)
        return std::nullopt;
    char name[16];
    std::snprintf(name, sizeof name, "%d", pid);
    const auto found = status(procDirectory, name);
    ::close(procDirectory);
    return found;
}

std::optional<qint32> parentOf(qint32 pid) {
    const auto found = status(pid);
    if (!found)
        return std::nullopt;
    return found->parent;
}

} // namespace ProcFs
