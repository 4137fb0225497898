#pragma once

#include "platform/unix/FileStamp.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// An agent's file opened for reading only. Only regular files are accepted and opening never
// waits, so a FIFO or device planted where a log should be cannot stall a refresh.
class ReadOnlyFile {
public:
    static std::optional<ReadOnlyFile> open(const QString& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    std::optional<FileStamp> stamp() const;

    // The whole file, when it holds at most `maxSize` bytes and can be read.
    std::optional<QByteArray> readAll(qint64 maxSize) const;

    // Hands the bytes from `offset` up to `end` to `consume`, at most `chunkSize` at a time.
    // Returns the offset reached: `end`, or less when the file got shorter meanwhile; none when
    // a read failed.
    std::optional<qint64> readRange(qint64 offset, qint64 end, qsizetype chunkSize,
                                    const std::function<void(const char*, qsizetype)>& consume) const;

private:
    explicit ReadOnlyFile(int fd) : m_fd(fd) {}

    int m_fd = -1;
};
