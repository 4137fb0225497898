/*
 * Runs a scanner over a file in budgeted steps and remembers, per path, how far it got. Each
 * remembered entry holds the file's stamp, the offset fed so far, a scanner snapshot and the bytes
 * just before that offset. A later scan resumes from the offset only when the file is the same
 * one, has not shrunk, and still holds those bytes; otherwise it starts from `fresh` at zero. The
 * mutex guards only the entry list, which keeps the most recently stored paths up to the capacity.
 */
#include "probes/IncrementalFileReader.h"

#include "platform/unix/ReadOnlyFile.h"

#include <algorithm>
#include <utility>

namespace {

// Keeps the last `limit` bytes of what passes through.
void keepTail(QByteArray& tail, const char* data, qsizetype size, qsizetype limit) {
    // A chunk at least `limit` long replaces the tail outright; otherwise it is appended and the
    // front trimmed, e.g. limit 65536, tail 60000, chunk 10000 gives 70000 and drops the first
    // 4464 bytes.
    if (size >= limit) {
        tail = QByteArray(data + size - limit, limit);
        return;
    }
    tail.append(data, size);
    if (tail.size() > limit)
        tail.remove(0, tail.size() - limit);
}

// Whether the file still holds `tail` right before `offset`.
bool holdsTail(const ReadOnlyFile& file, qint64 offset, const QByteArray& tail) {
    QByteArray current;
    current.reserve(tail.size());
    // Reads exactly the tail's span ending at `offset`; the chunk size is kept at 1 or more when
    // the tail is empty. True only when the read got to `offset` and the bytes match.
    const std::optional<qint64> reached =
        file.readRange(offset - tail.size(), offset, qMax<qsizetype>(1, tail.size()),
                       [&current](const char* data, qsizetype size) { current.append(data, size); });
    return reached == offset && current == tail;
}

} // namespace

IncrementalFileReader::IncrementalFileReader(std::size_t capacity, qsizetype chunkSize, qint64 bytesPerScan)
    : m_capacity(capacity), m_chunkSize(chunkSize), m_bytesPerScan(bytesPerScan) {}

std::unique_ptr<StreamScanner> IncrementalFileReader::scan(const QString& path, const StreamScanner& fresh) {
    // A fresh budget for each call, so nothing is shared with other files.
    ReadBudget budget(m_bytesPerScan);
    return scan(path, fresh, budget);
}

std::unique_ptr<StreamScanner> IncrementalFileReader::scan(const QString& path, const StreamScanner& fresh,
                                                           ReadBudget& budget) {
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(path);
    const std::optional<FileStamp> stamp = file ? file->stamp() : std::nullopt;
    if (!stamp) {
        // The entry is dropped, so a file that comes back is read from its start.
        forget(path);
        return nullptr;
    }

    std::unique_ptr<StreamScanner> scanner;
    qint64 offset = 0;
    QByteArray tail;
    // Resuming needs the same file and a size not below the remembered offset; otherwise the scan
    // starts from `fresh` at zero.
    if (std::optional<Entry> last = remembered(path);
        last && last->stamp.sameFile(*stamp) && stamp->size >= last->offset) {
        // An identical stamp skips the comparison; otherwise the compared bytes are charged to the
        // budget before they are read.
        bool unchangedSoFar = *stamp == last->stamp;
        if (!unchangedSoFar) {
            budget.spend(last->tail.size());
            unchangedSoFar = holdsTail(*file, last->offset, last->tail);
        }
        // Nothing new to read. The stamp is refreshed so that the next identical stamp skips the
        // comparison.
        if (unchangedSoFar && last->offset == stamp->size) {
            // Only touched, or no longer being read: the result stands.
            if (!(*stamp == last->stamp)) {
                last->stamp = *stamp;
                remember(*last);
            }
            // A clone, so the caller owns its scanner while the entry keeps its own.
            return last->scanner->clone();
        }
        // When the bytes before the old end differ, the file is read again from zero with an empty
        // tail.
        if (unchangedSoFar) {
            scanner = last->scanner->clone();
            offset = last->offset;
            tail = last->tail;
        }
    }
    if (!scanner)
        scanner = fresh.clone();

    // Up to the size seen now, and no further than the budget allows: a file that keeps growing
    // or is huge cannot keep this read going.
    const qint64 end = std::min(stamp->size, offset + budget.remaining());
    const std::optional<qint64> reached =
        file->readRange(offset, end, m_chunkSize, [&scanner, &tail](const char* data, qsizetype size) {
            scanner->feed(data, size);
            keepTail(tail, data, size, comparedTailSize);
        });
    if (!reached || *reached < end) {
        forget(path); // a read failed, or the file shrank while being read: start over next time
        return nullptr;
    }
    budget.spend(*reached - offset);
    // Stored even when the read stopped short, so the next scan goes on from `reached`; the
    // scanner is cloned because this one is returned.
    remember(Entry{path, *stamp, *reached, scanner->clone(), tail});
    if (*reached < stamp->size)
        return nullptr; // the rest follows in the next scans
    return scanner;
}

std::unique_ptr<StreamScanner> IncrementalFileReader::scanWhole(const QString& path,
                                                                const StreamScanner& fresh) const {
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(path);
    const std::optional<FileStamp> stamp = file ? file->stamp() : std::nullopt;
    if (!stamp)
        return nullptr;
    // Uses no entries, so no lock is needed and the method can be const.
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
    // A copy of the entry; its scanner pointer is shared with the stored one.
    return *entry;
}

void IncrementalFileReader::remember(Entry entry) {
    std::lock_guard lock(m_mutex);
    // Any older entry for the path goes first, and the newest is put in front. Eviction from the
    // back removes the paths stored least recently, since looking an entry up does not reorder the
    // list.
    std::erase_if(m_entries, [&entry](const Entry& candidate) { return candidate.path == entry.path; });
    m_entries.push_front(std::move(entry));
    while (m_entries.size() > m_capacity)
        m_entries.pop_back();
}

void IncrementalFileReader::forget(const QString& path) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&path](const Entry& candidate) { return candidate.path == path; });
}
