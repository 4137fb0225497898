#include "platform/unix/ReadOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

std::optional<ReadOnlyFile> ReadOnlyFile::open(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    ReadOnlyFile file(fd);
    const std::optional<FileStamp> stamp = file.stamp();
    if (!stamp || !stamp->regular)
        return std::nullopt;
    return file;
}

std::optional<QByteArray> ReadOnlyFile::readAll(qint64 maxSize) const {
    const std::optional<FileStamp> stamp = this->stamp();
    if (!stamp || stamp->size > maxSize)
        return std::nullopt;
    QByteArray contents;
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
