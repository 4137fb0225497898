#pragma once

#include "platform/unix/FileStamp.h"
#include "probes/ReadBudget.h"
#include "probes/StreamScanner.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// Runs a scanner over a file that agents only append to, reading each byte once: an
// unchanged file gives the remembered scanner back, a file that grew is read from where the
// last read ended, one that shrank, was rewritten or replaced is read again from its start.
//
// The work per refresh is bounded, not the result: one scan reads at most a budget of bytes
// (64 MiB unless told otherwise) and goes on from there in the next scan, so a huge file costs
// several refreshes instead of stalling one. Until the whole file has been seen, a scan gives
// nothing and the figures shown before stay.
//
// Whether the part already read is still the same is judged by its last 64 KiB: a file whose
// size is unchanged and whose last 64 KiB are unchanged (one that was only touched) is not
// read again, and one that grew is read on only when the 64 KiB before the old end are the
// same. Reads go in chunks of a fixed size, so memory stays bounded whatever the file's size.
// Remembers at most `capacity` files; safe to use from several threads.
class IncrementalFileReader {
public:
    static constexpr qint64 defaultBytesPerScan = 64 * 1024 * 1024;
    static constexpr qsizetype comparedTailSize = 64 * 1024;

    IncrementalFileReader(std::size_t capacity, qsizetype chunkSize,
                          qint64 bytesPerScan = defaultBytesPerScan);

    // The scanner after it has seen the whole file as it is now, starting from `fresh`; null
    // when the file cannot be opened or read, or has not been read to its end yet.
    std::unique_ptr<StreamScanner> scan(const QString& path, const StreamScanner& fresh);
    // The same, taking what it reads (and the bytes it compares) from `budget`, which a reader
    // going over several files shares among them.
    std::unique_ptr<StreamScanner> scan(const QString& path, const StreamScanner& fresh, ReadBudget& budget);

    // The same without anything remembered or reused and without a budget: one full read.
    std::unique_ptr<StreamScanner> scanWhole(const QString& path, const StreamScanner& fresh) const;

    template <class Scanner> std::optional<Scanner> scanAs(const QString& path, const Scanner& fresh) {
        return castScanner<Scanner>(scan(path, fresh));
    }
    template <class Scanner>
    std::optional<Scanner> scanAs(const QString& path, const Scanner& fresh, ReadBudget& budget) {
        return castScanner<Scanner>(scan(path, fresh, budget));
    }
    template <class Scanner>
    std::optional<Scanner> scanWholeAs(const QString& path, const Scanner& fresh) const {
        return castScanner<Scanner>(scanWhole(path, fresh));
    }

private:
    struct Entry {
        QString path;
        FileStamp stamp;   // the file when `offset` was reached
        qint64 offset = 0; // bytes fed to the scanner
        std::shared_ptr<const StreamScanner> scanner;
        QByteArray tail; // the last bytes before `offset`, at most comparedTailSize
    };

    template <class Scanner>
    static std::optional<Scanner> castScanner(const std::unique_ptr<StreamScanner>& scanner) {
        if (const auto* typed = dynamic_cast<const Scanner*>(scanner.get()))
            return *typed;
        return std::nullopt;
    }

    std::optional<Entry> remembered(const QString& path) const;
    void remember(Entry entry);
    void forget(const QString& path);

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    std::size_t m_capacity;
    qsizetype m_chunkSize;
    qint64 m_bytesPerScan;
};
