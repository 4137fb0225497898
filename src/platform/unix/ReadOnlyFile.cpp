/*
 * Opens a path with open(2), then checks through fstat on that same descriptor that it is a
 * regular file, so the check and the reads concern one file. Reads use pread at explicit offsets
 * and never rely on the descriptor's position.
 */
#include "platform/unix/ReadOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

std::optional<ReadOnlyFile> ReadOnlyFile::open(const QString& path) {
    return openExplained(path).file;
}

ReadOnlyFile::Opening ReadOnlyFile::openExplained(const QString& path) {
    if (path.isEmpty())
        return {std::nullopt, Failure::missing, QString::fromLocal8Bit(std::strerror(ENOENT))};
    // O_NONBLOCK lets opening a FIFO without a writer return at once; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // Example: EACCES and EPERM both become permissionDenied, while ELOOP or EIO falls to
        // otherError.
        const Failure failure = error == ENOENT                     ? Failure::missing
                                : error == EACCES || error == EPERM ? Failure::permissionDenied
                                                                    : Failure::otherError;
        return {std::nullopt, failure, QString::fromLocal8Bit(std::strerror(error))};
    }
    // Wrapping the descriptor first lets the destructor close it on every early return below.
    ReadOnlyFile file(fd);
    const std::optional<FileStamp> stamp = file.stamp();
    if (!stamp)
        return {std::nullopt, Failure::otherError, QString::fromLocal8Bit(std::strerror(errno))};
    if (!stamp->regular)
        return {std::nullopt, Failure::notRegularFile, QStringLiteral("not a regular file")};
    // On success failure stays otherError and reason empty; callers look at file first.
    return {std::move(file), Failure::otherError, QString()};
}

std::optional<QByteArray> ReadOnlyFile::readAll(qint64 maxSize) const {
    const std::optional<FileStamp> stamp = this->stamp();
    if (!stamp || stamp->size > maxSize)
        return std::nullopt;
    QByteArray contents;
    // Reading stops at the stamped size, in 1 MiB chunks: bytes appended after the fstat are left
    // out, and a file that shrank yields the shorter contents.
    contents.reserve(stamp->size);
    const std::optional<qint64> end =
        readRange(0, stamp->size, 1 << 20,
                  [&contents](const char* data, qsizetype size) { contents.append(data, size); });
    if (!end)
        return std::nullopt;
    return contents;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<FileStamp> ReadOnlyFile::stamp() const {
    return FileStamp::ofDescriptor(m_fd);
}

std::optional<qint64>
ReadOnlyFile::readRange(qint64 offset, qint64 end, qsizetype chunkSize,
                        const std::function<void(const char*, qsizetype)>& consume) const {
    // A chunk size below 1 is raised to 1, so each pread asks for at least one byte.
    std::vector<char> buffer(static_cast<size_t>(qMax<qsizetype>(1, chunkSize)));
    while (offset < end) {
        const size_t wanted =
            static_cast<size_t>(qMin<qint64>(end - offset, static_cast<qint64>(buffer.size())));
        const ssize_t got = ::pread(m_fd, buffer.data(), wanted, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        consume(buffer.data(), static_cast<qsizetype>(got));
        offset += got;
    }
    return offset;
}
