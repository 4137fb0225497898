#include "probes/JsonLinesFollower.h"

#include "platform/unix/DirectoryListing.h"
#include "platform/unix/ReadOnlyFile.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

constexpr qint64 chunkBytes = 1 << 20;
// Even with nothing reported by the folder watch, a full pass this often: a change the watch
// cannot see (a file written through a hard link in another folder, a network file system)
// shows within this time.
constexpr std::chrono::seconds fullPassInterval{30};

} // namespace

JsonLinesFollower::JsonLinesFollower(Layout layout) : m_layout(std::move(layout)) {}

void JsonLinesFollower::forget() {
    m_folders.clear();
    m_folderIndex.clear();
    m_files.clear();
    m_fileIndex.clear();
    m_watch.clear();
    m_watchBlind = false;
}

bool JsonLinesFollower::quietSinceCompletePass() {
    // The watch is looked at first: what happens from here on is seen by the pass, or reported
    // to the next one.
    const bool quiet = m_watch.quietSinceLastLook();
    if (!quiet || m_watchBlind || !m_lastPassComplete ||
        std::chrono::steady_clock::now() - m_lastFullPass >= fullPassInterval)
        return false;
    // A root that was not there is not watched: whether it appeared takes a stat.
    for (const Folder& folder : m_folders) {
        if (folder.depth == 0 && !folder.stamp && FileStamp::of(folder.path))
            return false;
    }
    return true;
}

JsonLinesFollower::Pass JsonLinesFollower::follow(qint64 budgetBytes,
                                                  const std::function<void()>& onStartOver,
                                                  const LineHandler& onLine) {
    Pass pass;
    if (quietSinceCompletePass()) {
        pass.complete = true;
        return pass;
    }
    m_lastFullPass = std::chrono::steady_clock::now();
    m_lastPassComplete = false;
    // Starting over happens at most once a pass: whatever changes during the second attempt
    // waits for the next pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 || m_folders.empty()) {
            if (attempt == 1) {
                forget();
                pass.startedOver = true;
                onStartOver();
            }
            for (const QString& root : m_layout.roots) {
                if (!m_folderIndex.contains(root)) {
                    m_folderIndex.insert(root, static_cast<int>(m_folders.size()));
                    m_folders.push_back(Folder{root, std::nullopt, 0});
                }
            }
        }
        bool complete = true;
        if (discover() == Scan::changedUnderfoot ||
            readFiles(budgetBytes, complete, onLine) == Scan::changedUnderfoot)
            continue;
        pass.complete = complete;
        m_lastPassComplete = complete;
        return pass;
    }
    pass.complete = false;
    return pass;
}

JsonLinesFollower::Scan JsonLinesFollower::discover() {
    // Folders found while listing are appended and visited in the same pass.
    for (size_t index = 0; index < m_folders.size(); ++index) {
        const std::optional<FileStamp> stamp = FileStamp::of(m_folders[index].path);
        const bool present = stamp && stamp->directory;
        const std::optional<FileStamp>& known = m_folders[index].stamp;
        if (!present) {
            // A folder that held files is gone: so are its files.
            if (known)
                return Scan::changedUnderfoot;
            continue;
        }
        if (known && *known == *stamp)
            continue;
        if (listFolder(static_cast<int>(index), *stamp) == Scan::changedUnderfoot)
            return Scan::changedUnderfoot;
    }
    return Scan::ok;
}

JsonLinesFollower::Scan JsonLinesFollower::listFolder(int index, const FileStamp& stamp) {
    const QString folderPath = m_folders[static_cast<size_t>(index)].path;
    const int depth = m_folders[static_cast<size_t>(index)].depth;
    // Watched before it is listed: whatever changes after the listing is reported.
    m_watch.add(folderPath);
    const std::optional<DirectoryListing> listing = DirectoryListing::open(folderPath);
    if (!listing)
        return m_folders[static_cast<size_t>(index)].stamp ? Scan::changedUnderfoot : Scan::ok;

    QSet<QString> seenFiles;
    listing->forEachEntry([&](const char* rawName) {
        const QString name = QFile::decodeName(rawName);
        if (name.startsWith(QLatin1Char('.')))
            return;
        const QString path = folderPath + QLatin1Char('/') + name;
        const std::optional<FileStamp> entry = FileStamp::of(path);
        if (!entry)
            return;
        if (entry->directory) {
            if (depth < m_layout.maxDepth && !m_folderIndex.contains(path) &&
                static_cast<int>(m_folders.size()) < maxFolders) {
                m_folderIndex.insert(path, static_cast<int>(m_folders.size()));
                m_folders.push_back(Folder{path, std::nullopt, depth + 1});
            }
        } else if (entry->regular) {
            const bool whole = m_layout.isWholeFile && m_layout.isWholeFile(folderPath, name);
            if (!whole && !m_layout.isRecordFile(folderPath, name))
                return;
            // A link's target may change without a word to the folder the link is in.
            if (const std::optional<FileStamp> link = listing->entryStamp(rawName); !link || !link->regular)
                m_watchBlind = true;
            seenFiles.insert(path);
            if (!m_fileIndex.contains(path) && static_cast<int>(m_files.size()) < maxFiles) {
                m_fileIndex.insert(path, static_cast<int>(m_files.size()));
                m_files.push_back(File{path, index, std::nullopt, 0, {}, false, whole});
            }
        }
    });
    // A file this folder held before and lists no more was removed or renamed.
    for (const File& file : m_files) {
        if (file.folder == index && !seenFiles.contains(file.path))
            return Scan::changedUnderfoot;
    }
    m_folders[static_cast<size_t>(index)].stamp = stamp;
    return Scan::ok;
}

JsonLinesFollower::Scan JsonLinesFollower::readFiles(qint64& budget, bool& complete,
                                                     const LineHandler& onLine) {
    for (size_t index = 0; index < m_files.size(); ++index) {
        File& file = m_files[index];
        const std::optional<FileStamp> stamp = FileStamp::of(file.path);
        if (!stamp || !stamp->regular)
            return Scan::changedUnderfoot;
        if (file.whole) {
            if (readWhole(file, static_cast<int>(index), *stamp, budget, onLine) == Scan::changedUnderfoot)
                return Scan::changedUnderfoot;
            continue;
        }
        if (file.stamp && (!file.stamp->sameFile(*stamp) || stamp->size < file.offset))
            return Scan::changedUnderfoot; // rewritten or replaced: what it said before may no longer hold
        if (stamp->size == file.offset) {
            file.stamp = stamp;
            continue;
        }
        if (budget <= 0) {
            complete = false;
            continue;
        }
        const std::optional<ReadOnlyFile> opened = ReadOnlyFile::open(file.path);
        const std::optional<FileStamp> openedStamp = opened ? opened->stamp() : std::nullopt;
        if (!openedStamp || !openedStamp->sameFile(*stamp))
            return Scan::changedUnderfoot;
        const qint64 end = std::min(openedStamp->size, file.offset + budget);
        const qsizetype chunk =
            static_cast<qsizetype>(std::min(chunkBytes, std::max<qint64>(end - file.offset, 1)));
        const std::optional<qint64> reached =
            opened->readRange(file.offset, end, chunk, [&](const char* data, qsizetype size) {
                consume(file, static_cast<int>(index), data, size, onLine);
            });
        if (!reached)
            return Scan::changedUnderfoot;
        budget -= *reached - file.offset;
        file.offset = *reached;
        file.stamp = openedStamp;
        if (file.offset < openedStamp->size)
            complete = false;
    }
    return Scan::ok;
}

JsonLinesFollower::Scan JsonLinesFollower::readWhole(File& file, int index, const FileStamp& stamp,
                                                     qint64& budget, const LineHandler& onLine) {
    if (file.stamp)
        return *file.stamp == stamp ? Scan::ok : Scan::changedUnderfoot;
    // Read once; one too large to hold is passed over, as a too long line is.
    file.stamp = stamp;
    if (stamp.size > maxWholeFileBytes)
        return Scan::ok;
    const std::optional<ReadOnlyFile> opened = ReadOnlyFile::open(file.path);
    const std::optional<QByteArray> contents = opened ? opened->readAll(maxWholeFileBytes) : std::nullopt;
    if (!contents)
        return Scan::ok;
    budget -= contents->size();
    file.offset = contents->size();
    onLine(index, std::string_view(contents->constData(), static_cast<size_t>(contents->size())));
    return Scan::ok;
}

void JsonLinesFollower::consume(File& file, int index, const char* data, qsizetype size,
                                const LineHandler& onLine) {
    std::string_view rest(data, static_cast<size_t>(size));
    while (!rest.empty()) {
        const size_t lineFeed = rest.find('\n');
        const std::string_view piece = rest.substr(0, lineFeed);
        if (file.skippingLine) {
            // The rest of a line that was too long.
        } else if (file.pending.size() + piece.size() > static_cast<size_t>(maxLineBytes)) {
            file.pending.clear();
            file.pending.shrink_to_fit();
            file.skippingLine = true;
        } else if (lineFeed != std::string_view::npos && file.pending.empty()) {
            onLine(index, piece); // the common case: the whole line is in this piece
        } else {
            file.pending.append(piece);
            if (lineFeed != std::string_view::npos) {
                onLine(index, file.pending);
                file.pending.clear();
            }
        }
        if (lineFeed == std::string_view::npos)
            break;
        file.skippingLine = false;
        if (file.pending.capacity() > 64 * 1024)
            file.pending.shrink_to_fit();
        rest.remove_prefix(lineFeed + 1);
    }
}
