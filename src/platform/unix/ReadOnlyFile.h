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
    // Why a file could not be opened: a missing file and one that may not be read call for
    // different reactions (the second may hold data someone needs).
    enum class Failure {
        missing,          // nothing there, or a symbolic link that leads nowhere
        permissionDenied, // there, but this user may not read it
        notRegularFile,   // a folder, FIFO, socket or device
        otherError,       // an I/O error, a link loop, …
    };
    struct Opening;

    static std::optional<ReadOnlyFile> open(const QString& path);
    static Opening openExplained(const QString& path);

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

// What ReadOnlyFile::openExplained found.
struct ReadOnlyFile::Opening {
    std::optional<ReadOnlyFile> file;
    Failure failure = Failure::otherError; // meaningful only without a file
    QString reason;                        // the system's words for the failure
};
