#include "probes/IncrementalFileReader.h"

#include "platform/unix/ReadOnlyFile.h"

#include <algorithm>
#include <utility>

IncrementalFileReader::IncrementalFileReader(std::size_t capacity, qsizetype chunkSize)
    : m_capacity(capacity), m_chunkSize(chunkSize) {}

std::unique_ptr<StreamScanner> IncrementalFileReader::scan(const QString& path, const StreamScanner& fresh) {
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(path);
    const std::optional<FileStamp> stamp = file ? file->stamp() : std::nullopt;
    if (!stamp) {
        forget(path);
        return nullptr;
    }

    std::unique_ptr<StreamScanner> scanner;
    qint64 offset = 0;
    if (const std::optional<Entry> last = remembered(path); last && last->stamp.sameFile(*stamp)) {
        if (*stamp == last->stamp && stamp->size == last->offset)
            return last->scanner->clone();
        if (stamp->size > last->offset) {
            scanner = last->scanner->clone();
            offset = last->offset;
        }
    }
    if (!scanner)
        scanner = fresh.clone();

    // Up to the size seen now: a file that keeps growing cannot keep this read going.
    const std::optional<qint64> reached =
        file->readRange(offset, stamp->size, m_chunkSize,
                        [&scanner](const char* data, qsizetype size) { scanner->feed(data, size); });
    if (!reached) {
        forget(path);
        return nullptr;
    }
    if (*reached == stamp->size)
        remember(Entry{path, *stamp, *reached, scanner->clone()});
    else
        forget(path); // it shrank while being read; the next read starts over
    return scanner;
}

std::unique_ptr<StreamScanner> IncrementalFileReader::scanWhole(const QString& path,
                                                                const StreamScanner& fresh) const {
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(path);
    const std::optional<FileStamp> stamp = file ? file->stamp() : std::nullopt;
    if (!stamp)
        return nullptr;
    std::unique_ptr<StreamScanner> scanner = fresh.clone();
    if (!file->readRange(0, stamp->size, m_chunkSize,
                         [&scanner](const char* data, qsizetype size) { scanner->feed(data, size); }))
        return nullptr;
    return scanner;
}

std::optional<IncrementalFileReader::Entry> IncrementalFileReader::remembered(const QString& path) const {
    std::lock_guard lock(m_mutex);
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&path](const Entry& candidate) { return candidate.path == path; });
    if (entry == m_entries.end())
        return std::nullopt;
    return *entry;
}

void IncrementalFileReader::remember(Entry entry) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&entry](const Entry& candidate) { return candidate.path == entry.path; });
    m_entries.push_front(std::move(entry));
    while (m_entries.size() > m_capacity)
        m_entries.pop_back();
}

void IncrementalFileReader::forget(const QString& path) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&path](const Entry& candidate) { return candidate.path == path; });
}
