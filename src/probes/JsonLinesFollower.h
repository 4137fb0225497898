#pragma once

#include "platform/unix/FileStamp.h"
#include "platform/unix/FolderWatch.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Follows the JSON Lines files an agent appends its records to, below a few folders: a pass
// after a complete one costs one look at a folder watch when nothing changed in the folders
// (else, and where the system cannot watch, one stat per folder and file, as it does every
// so often anyway), reads only what was appended since the last pass, and stops when the
// pass's byte budget is spent (the next pass goes on from there), so memory and time stay
// bounded whatever the files' sizes. A line is handed over once it is complete (ends with a
// line feed). A file that shrank, was replaced or vanished makes the follower start over from
// nothing: the caller then drops what it built from the lines.
class JsonLinesFollower {
public:
    // A line longer than this is skipped whole.
    static constexpr qsizetype maxLineBytes = 4 * 1024 * 1024;
    // Bounds for a hostile or runaway tree.
    static constexpr int maxFiles = 200000;
    static constexpr int maxFolders = 50000;

    struct Layout {
        QStringList roots;
        int maxDepth = 4; // folders below a root that are searched
        // Whether a file below a root is one of the agent's record files.
        std::function<bool(const QString& folder, const QString& name)> isRecordFile;
        // Record files an agent writes whole (one JSON document, an older format): handed over
        // whole, at most maxWholeFileBytes; a change to one starts everything over.
        std::function<bool(const QString& folder, const QString& name)> isWholeFile;
    };

    static constexpr qint64 maxWholeFileBytes = 16 * 1024 * 1024;

    struct Pass {
        bool startedOver = false; // everything is being read anew
        bool complete = false;    // every file has been read to its end
    };

    using LineHandler = std::function<void(int file, std::string_view line)>;

    explicit JsonLinesFollower(Layout layout);

    // Discovers files and reads what they gained, up to `budgetBytes` bytes. `onStartOver` runs
    // before any line of a pass that starts over.
    Pass follow(qint64 budgetBytes, const std::function<void()>& onStartOver, const LineHandler& onLine);

    bool hasFiles() const { return !m_files.empty(); }
    int fileCount() const { return static_cast<int>(m_files.size()); }
    const QString& filePath(int file) const { return m_files[static_cast<size_t>(file)].path; }
    bool isWholeFile(int file) const { return m_files[static_cast<size_t>(file)].whole; }

private:
    struct Folder {
        QString path;
        std::optional<FileStamp> stamp; // as last listed
        int depth = 0;
    };
    struct File {
        QString path;
        int folder = 0;
        std::optional<FileStamp> stamp; // as last read
        qint64 offset = 0;
        std::string pending; // the unfinished last line
        bool skippingLine = false;
        bool whole = false;
    };

    enum class Scan { ok, changedUnderfoot };

    void forget();
    // Whether nothing can have changed since the last pass, which was complete.
    bool quietSinceCompletePass();
    Scan discover();
    Scan listFolder(int index, const FileStamp& stamp);
    Scan readFiles(qint64& budget, bool& complete, const LineHandler& onLine);
    Scan readWhole(File& file, int index, const FileStamp& stamp, qint64& budget, const LineHandler& onLine);
    void consume(File& file, int index, const char* data, qsizetype size, const LineHandler& onLine);

    Layout m_layout;
    std::vector<Folder> m_folders;
    QHash<QString, int> m_folderIndex;
    std::vector<File> m_files;
    QHash<QString, int> m_fileIndex;
    // Every folder listed is watched; a change in any of them makes the next pass a full one.
    FolderWatch m_watch;
    bool m_watchBlind = false; // a record file is a link: its changes may go unreported
    bool m_lastPassComplete = false;
    std::chrono::steady_clock::time_point m_lastFullPass;
};
