/*
 * Sets the agent's display name and model from a JSON settings file. While the agent runs, it also
 * sets a task naming the front application and window from its newest SQLite context row, and the
 * token figures are fixed. Both reads go through static caches, and the model comes from the
 * settings whether or not the agent runs.
 */
#include "probes/readers/AgentReaders.h"

#include "probes/ProbeSteps.h"

#include <nlohmann/json.hpp>

// StepFun keeps its model mode in a JSON settings file and what is on screen in an SQLite
// database; the shown figures are fixed.

using namespace ProbeSteps;

namespace {

std::optional<QString> readStepFunModelMode() {
    static JsonFileCache<std::optional<QString>> cache(2);
    return readJsonFile(cache, agentPath("~/Library/Application Support/stepfun-desktop/setting.json"),
                        [](const Json& object) { return jsonText(object, "modelMode"); })
        .value_or(std::nullopt);
}

struct StepFunRead {
    std::optional<QString> application;
    std::optional<QString> windowTitle;
    // Tells a found row apart from a row whose columns are empty.
    bool hasRow = false;
    bool complete = true;
};

std::optional<StepFunRead> readStepFunContext() {
    static DatabaseCache<StepFunRead> cache(2);
    return queryDatabase(
        cache, agentPath("~/Library/Application Support/stepfun-desktop/db/desktop-share.db"), 0,
        [](const SqliteDatabase& database) {
            const SqliteQueryResult result = database.queryRow(
                "SELECT front_app_name, window_title FROM context_data ORDER BY timestamp DESC LIMIT 1;");
            StepFunRead read;
            read.complete = result.completed;
            if (result.row) {
                read.hasRow = true;
                read.application = result.row->text(0);
                read.windowTitle = result.row->text(1);
            }
            return read;
        });
}

} // namespace

void AgentReaders::probeStepFun(AIAgentApp& agent) {
    agent.displayName = QStringLiteral("阶跃 AI");
    agent.activity.modelName = QStringLiteral("Step-2 Pro");
    if (const std::optional<QString> mode = readStepFunModelMode()) {
        // Any mode containing "pro" in any case picks the first name and any other mode the
        // second; no mode keeps the default.
        agent.activity.modelName = mode->toLower().contains(QLatin1String("pro"))
                                       ? QStringLiteral("Step-2 Pro")
                                       : QStringLiteral("Step-1V");
    }

    if (agent.isRunning) {
        agent.activity.currentTask = QStringLiteral("多模态屏幕感知与智能协同");
        if (const std::optional<StepFunRead> read = readStepFunContext(); read && read->hasRow) {
            QString context = read->application.value_or(QString());
            if (const std::optional<QString> title = nonEmpty(read->windowTitle))
                context += QLatin1String(" - ") + *title;
            // Example: application "Editor" and window "notes" give "Editor - notes"; with no row,
            // or nothing in either column, the fixed task set above stays.
            if (!context.isEmpty())
                agent.activity.currentTask = QStringLiteral("屏幕感知协同 (") + context + QLatin1Char(')');
        }
        applyRunningFigures(agent, 26800, 115000, 21200, 5600);
        applyActivity(agent, agent.cpuPercent > 3.0, 68);
    } else {
        applyStoppedFigures(agent, 115000);
    }
}
