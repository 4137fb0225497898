/*
 * Reads the newest session and the summed token usage from the agent's SQLite database and copies
 * them into its activity. readWorkBuddy runs three queries through a static cache, passing local
 * midnight both to the cache call and as the today query's bound parameter. probeWorkBuddy fills
 * task, model, token split and busy state from the session, and replaces the day and history
 * totals only with positive sums.
 */
#include "probes/readers/AgentReaders.h"

#include "probes/ProbeSteps.h"

#include <algorithm>

// WorkBuddy keeps its sessions and the tokens each used in an SQLite database.

using namespace ProbeSteps;

namespace {

// The LEFT JOIN keeps a session that has no usage row; column 3 is its used count and column 5 its
// update time.
constexpr const char* workBuddyLatestSessionSql =
    "SELECT s.title, s.model, s.status, u.used, u.size, s.updated_at \n"
    "FROM sessions s \n"
    "LEFT JOIN session_usage u ON s.id = u.session_id \n"
    "ORDER BY s.updated_at DESC LIMIT 1;";
constexpr const char* workBuddyTodaySql = "SELECT sum(used) FROM session_usage WHERE updated_at >= ?;";
constexpr const char* workBuddyTotalSql = "SELECT sum(used) FROM session_usage;";

struct WorkBuddyRead {
    std::optional<SqliteRow> latestSession;
    qint64 usedToday = 0;
    qint64 usedInTotal = 0;
    bool complete = true;
};

std::optional<WorkBuddyRead> readWorkBuddy(qint64 midnightMSecs) {
    static DatabaseCache<WorkBuddyRead> cache(4);
    return queryDatabase(cache, agentPath("~/.workbuddy/workbuddy.db"), midnightMSecs,
                         [midnightMSecs](const SqliteDatabase& database) {
                             WorkBuddyRead read;
                             const SqliteQueryResult latest = database.queryRow(workBuddyLatestSessionSql);
                             const SqliteQueryResult today =
                                 database.queryRow(workBuddyTodaySql, midnightMSecs);
                             const SqliteQueryResult total = database.queryRow(workBuddyTotalSql);
                             read.latestSession = latest.row;
                             read.usedToday = today.row ? today.row->integer(0) : 0;
                             read.usedInTotal = total.row ? total.row->integer(0) : 0;
                             read.complete = latest.completed && today.completed && total.completed;
                             return read;
                         });
}

} // namespace

void AgentReaders::probeWorkBuddy(AIAgentApp& agent, const ProbeContext& context) {
    // Start of today in local time, in milliseconds since the epoch; the today query counts usage
    // rows updated at or after it.
    const qint64 midnight = context.now.toLocalTime().date().startOfDay().toMSecsSinceEpoch();
    const std::optional<WorkBuddyRead> read = readWorkBuddy(midnight);
    // A failed read leaves every figure as the agent already had it.
    if (!read)
        return;
    if (const std::optional<SqliteRow>& session = read->latestSession) {
        if (const std::optional<QString> title = nonEmpty(session->text(0)))
            agent.activity.currentTask = *title;
        if (const std::optional<QString> model = nonEmpty(session->text(1)))
            agent.activity.modelName = *model;
        // The used count is split 80/20 with floors: 1000 gives 800 input and 200 output, while
        // 100 gives 100 and 50.
        if (const qint64 used = session->integer(3); used > 0) {
            agent.activity.inputTokens =
                std::max(static_cast<qint64>(static_cast<double>(used) * 0.8), qint64(100));
            agent.activity.outputTokens =
                std::max(static_cast<qint64>(static_cast<double>(used) * 0.2), qint64(50));
        }
        // Only reached with a session row, so a running agent without sessions never gets
        // applyActivity here.
        if (agent.isRunning) {
            // "Updated less than 30 s ago", written so that no stored time can overflow it.
            const qint64 updatedAt = session->integer(5);
            const bool recent = updatedAt > context.now.toMSecsSinceEpoch() - 30000;
            const bool busy = recent || agent.cpuPercent > 4.0;
            applyActivity(agent, busy, busy ? 90 + context.randomBetween(0, 45) : 0);
        }
    }
    // A zero sum, such as no usage since midnight, keeps the earlier count instead of writing
    // zero.
    if (read->usedToday > 0)
        agent.activity.todayTokens = read->usedToday;
    if (read->usedInTotal > 0)
        agent.activity.historyTokens = read->usedInTotal;
}
