/*
 * Reads the newest undeleted chat session from the agent's SQLite database to name its current
 * task and model, then fills the other activity figures with fixed values. readQoder runs one
 * query through a cached database read and returns the title, the model and whether the query
 * completed. probeQoder picks the database file, applies what it read over fixed defaults, and
 * then sets token counts depending on whether the agent runs.
 */
#include "probes/readers/AgentReaders.h"

#include "probes/ProbeSteps.h"

// Qoder (the international and the China build) keeps its chat sessions in an SQLite database;
// the shown figures are fixed.

using namespace ProbeSteps;

namespace {

struct QoderRead {
    std::optional<QString> title;
    std::optional<QString> model;
    bool complete = true;
};

std::optional<QoderRead> readQoder(const QString& path) {
    // The static cache lives across probes and is shared by every agent this reader serves.
    static DatabaseCache<QoderRead> cache(4);
    return queryDatabase(cache, path, 0, [](const SqliteDatabase& database) {
        const SqliteQueryResult result =
            database.queryRow("SELECT title, model, updated_at FROM chat_sessions WHERE deleted_at IS NULL "
                              "ORDER BY updated_at DESC LIMIT 1;");
        QoderRead read;
        read.complete = result.completed;
        // With no undeleted session, title and model stay empty and the probe keeps its defaults.
        if (result.row) {
            read.title = result.row->text(0);
            read.model = result.row->text(1);
        }
        return read;
    });
}

} // namespace

void AgentReaders::probeQoder(AIAgentApp& agent) {
    if (agent.name() == QLatin1String("QoderCN"))
        agent.displayName = QStringLiteral("Qoder CN");
    else if (agent.name() == QLatin1String("Qoder"))
        agent.displayName = QStringLiteral("Qoder");
    // This default model is replaced only by a read model that is non-empty and not "auto".
    agent.activity.modelName = QStringLiteral("Qoder Auto");

    const QString china = agentPath("~/Library/Application Support/com.qodercn.app.stable/main.sqlite");
    const QString international = agentPath("~/Library/Application Support/com.qoder.app.stable/main.sqlite");
    const QString legacy = agentPath("~/.qoder/main.sqlite");
    std::optional<QString> database;
    if (agent.name() == QLatin1String("QoderCN") && pathExists(china))
        database = china;
    else if (agent.name() == QLatin1String("Qoder") && pathExists(international))
        database = international;
    else {
        // A name without its own database, or whose own file is missing, takes the first existing
        // file in this order; the legacy path is tried only here.
        for (const QString& candidate : {china, international, legacy}) {
            if (pathExists(candidate)) {
                database = candidate;
                break;
            }
        }
    }
    if (database) {
        if (const std::optional<QoderRead> read = readQoder(*database)) {
            if (const std::optional<QString> title = nonEmpty(read->title))
                agent.activity.currentTask = *title;
            if (const std::optional<QString> model = nonEmpty(read->model);
                model && *model != QLatin1String("auto"))
                agent.activity.modelName = *model;
        }
    }

    if (agent.isRunning) {
        // A title read above is kept; only an absent or empty task gets the fixed one.
        if (!agent.activity.currentTask || agent.activity.currentTask->isEmpty())
            agent.activity.currentTask = QStringLiteral("智能全栈编程与上下文分析");
        agent.activity.inputTokens = 18400;
        agent.activity.outputTokens = 10200;
        raiseTo(agent.activity.todayTokens, 28600);
        raiseTo(agent.activity.historyTokens, 92500);
        applyActivity(agent, agent.cpuPercent > 3.0, 78);
    } else {
        agent.activity.todayTokens = 0;
        raiseTo(agent.activity.historyTokens, 92500);
    }
}
