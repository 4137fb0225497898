#pragma once

#include "manager/DailyUsageStore.h"

#include <QString>

#include <optional>

// today_usage.json: the file behind the daily usage store. The file may hold the only record
// of months of totals, so nothing here ever replaces it with less: a save that fails keeps the
// previous file byte for byte, a damaged file is moved aside before anything is written, and a
// file this user may not read is left alone.
class DailyUsageFile {
public:
    // Damaged files moved aside are kept as "today_usage.json.corrupt-<UTC time>"; the oldest
    // go once there are more than this many.
    static constexpr int keptSetAsideCopies = 5;
    // The store holds a few dozen counts; a file far larger is not a store.
    static constexpr qint64 maxFileSize = 1024 * 1024;

    enum class LoadStatus {
        restored,   // the file held a valid store
        missing,    // no file yet
        setAside,   // not a valid store: moved aside, so the next save starts afresh
        unreadable, // there but not readable (permission, I/O error): left in place, never saved over
    };
    struct Loaded {
        std::optional<DailyUsageStore> store;
        LoadStatus status = LoadStatus::missing;
        // setAside: where the file went. unreadable: why it could not be read (or moved).
        QString detail;
    };

    struct Saved {
        bool ok = true;
        QString error; // why the save failed; the previous file is unchanged
        explicit operator bool() const { return ok; }
    };

    explicit DailyUsageFile(QString path);

    // $XDG_DATA_HOME/AIAgentManager/today_usage.json
    static QString defaultPath();

    const QString& path() const { return m_path; }

    // The stored counts; nothing when the file is missing, unreadable or not a valid store.
    // Never waits: a FIFO or device at the path is not read.
    std::optional<DailyUsageStore> read() const;

    // read(), once at start. A file that is not a valid store is moved aside under a name of
    // its own. A file that cannot be read is left where it is, and from then on this object
    // refuses to save over it.
    Loaded load();

    // Writes the store crash-safe: readers see the old file or the new one, never a part, and
    // a failed save (full disk, file-size limit, I/O error) leaves the old file whole. A
    // symbolic link at the path is replaced by the file, never written through. Creates the
    // folder when missing. A file that already holds exactly this store is left as it is.
    Saved save(const DailyUsageStore& store);

    // The file's folder and any missing parents, readable by this user alone.
    void createFolder() const;

private:
    struct Examined;
    Examined examine() const;
    std::optional<QString> setAside() const;
    void pruneSetAsideCopies() const;

    QString m_path;
    // load() found a file it could not read: it may hold counts someone needs.
    bool m_keepOff = false;
};
