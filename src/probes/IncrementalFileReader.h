#pragma once

#include "platform/unix/FileStamp.h"
#include "probes/StreamScanner.h"

#include <QString>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// Runs a scanner over a file that agents only append to, reading each byte once: an
// unchanged file gives the remembered scanner back, a file that grew is read from where the
// last read ended, one that shrank, was rewritten or replaced is read again from its start.
// Reads go in chunks of a fixed size, so memory stays bounded whatever the file's size.
// Remembers at most `capacity` files; safe to use from several threads.
class IncrementalFileReader {
public:
    IncrementalFileReader(std::size_t capacity, qsizetype chunkSize);

    // The scanner after it has seen the whole file as it is now, starting from `fresh`; null
    // when the file cannot be opened or read.
    std::unique_ptr<StreamScanner> scan(const QString& path, const StreamScanner& fresh);

    // The same without anything remembered or reused: one full read.
    std::unique_ptr<StreamScanner> scanWhole(const QString& path, const StreamScanner& fresh) const;

    template <class Scanner> std::optional<Scanner> scanAs(const QString& path, const Scanner& fresh) {
        return castScanner<Scanner>(scan(path, fresh));
    }
    template <class Scanner>
    std::optional<Scanner> scanWholeAs(const QString& path, const Scanner& fresh) const {
        return castScanner<Scanner>(scanWhole(path, fresh));
    }

private:
    struct Entry {
        QString path;
        FileStamp stamp;
        qint64 offset = 0;
        std::shared_ptr<const StreamScanner> scanner;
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
};
