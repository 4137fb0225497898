#pragma once

#include "model/AIAgentApp.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Today's and total token counts per bundle identifier, as today_usage.json holds them, so
// the counts survive restarts. The date tells whether "today" is still today when read back.
struct DailyUsageStore {
    QString dateString; // local date of the save, "yyyy-MM-dd"
    QHash<QString, qint64> agentTodayTokens;
    QHash<QString, qint64> agentHistoryTokens;

    // The counts of the listed agents; a later agent with the same bundle identifier wins.
    static DailyUsageStore fromAgents(const QList<AIAgentApp>& agents, const QString& dateString);

    // Restores the counts into the agents: today's only when the store is from `today`, the
    // totals whatever its date. Agents without an entry keep their counts.
    void applyTo(QList<AIAgentApp>& agents, const QString& today) const;

    // The current local date as "yyyy-MM-dd".
    static QString todayString();

    bool operator==(const DailyUsageStore&) const = default;
};

QByteArray encodeDailyUsageStore(const DailyUsageStore& store);
// All three keys are required, the counts must be integers; anything else fails.
std::optional<DailyUsageStore> decodeDailyUsageStore(QByteArrayView json);

// The file behind the store.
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
