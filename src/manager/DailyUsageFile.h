#pragma once

#include "manager/DailyUsageStore.h"

#include <QString>

#include <optional>

// today_usage.json: the file behind the daily usage store.
class DailyUsageFile {
public:
    explicit DailyUsageFile(QString path);

    // $XDG_DATA_HOME/AIAgentManager/today_usage.json
    static QString defaultPath();

    const QString& path() const { return m_path; }

    // The stored counts; nothing when the file is missing, unreadable or not a valid store.
    std::optional<DailyUsageStore> read() const;

    // read(), and a file that exists but cannot be read or decoded is moved aside to
    // "today_usage.json.corrupt" so the next save does not destroy counts someone may want.
    std::optional<DailyUsageStore> load() const;

    // Writes the store crash-safe: readers see the old file or the new one, never a part, and
    // a failed save leaves the old file whole. Creates the folder when missing. A file that
    // already holds exactly this store is left as it is.
    bool save(const DailyUsageStore& store) const;

private:
    QString m_path;
};
