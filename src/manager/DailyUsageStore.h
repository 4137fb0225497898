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
    // For agents whose counts come from their own usage records: what those records held at
    // the save. It tells, after a restart, that the counts above are already the records' own
    // (so they are not replaced a second time) and by how much the records have grown since.
    // Optional in the file: files without it are read as before.
    QHash<QString, qint64> agentCountedTokens;

    // The counts of the listed agents; a later agent with the same bundle identifier wins.
    static DailyUsageStore fromAgents(const QList<AIAgentApp>& agents, const QString& dateString);

    // Restores the counts into the agents: today's only when the store is from `today`, the
    // totals (and the records' counts) whatever its date. Agents without an entry keep their
    // counts.
    void applyTo(QList<AIAgentApp>& agents, const QString& today) const;

    // The current local date as "yyyy-MM-dd".
    static QString todayString();

    bool operator==(const DailyUsageStore&) const = default;
};

QByteArray encodeDailyUsageStore(const DailyUsageStore& store);
// All three keys are required, the counts must be integers; anything else fails.
std::optional<DailyUsageStore> decodeDailyUsageStore(QByteArrayView json);
