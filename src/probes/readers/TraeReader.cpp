/*
 * Chooses a state database for the agent and turns the model selection stored there into a shown
 * model name, with a max-mode suffix. While the agent runs, the task names the project of a
 * default workspace read from JSON, and the token figures are fixed. readTrae runs two key-pattern
 * queries, traeModelId pulls the identifier out of the stored JSON, and traeModelName strips and
 * maps it. probeTrae applies the result over a fixed default model. The database and JSON reads go
 * through static caches kept across probes.
 */
#include "probes/readers/AgentReaders.h"

#include "probes/ProbeSteps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

// TraeWork, TraeCode and Trae CN keep their model choice in the editor's state database and the
// project of the default workspace in a JSON file; the shown figures are fixed.

using namespace ProbeSteps;

namespace {

struct TraeRead {
    QString modelId;
    bool maxMode = false;
    bool complete = true;
};

// The model identifier in the JSON of the agent's recent model choice; empty when it is not
// there in the expected form.
QString traeModelId(const std::optional<QString>& value) {
    if (!value)
        return {};
    QString modelId;
    withJsonObject(value->toUtf8(), [&modelId](const Json& object) {
        // The agent-lite entry is preferred. The work-lite entry is read only when the first is
        // absent, and a non-object entry gives an empty identifier.
        auto choice = object.find("solo_agent_lite");
        if (choice == object.end())
            choice = object.find("solo_work_lite");
        if (choice != object.end() && choice->is_object())
            modelId = jsonText(*choice, "modelId").value_or(QString());
    });
    return modelId;
}

std::optional<TraeRead> readTrae(const QString& path) {
    static DatabaseCache<TraeRead> cache(4);
    return queryDatabase(cache, path, 0, [](const SqliteDatabase& database) {
        // Several keys can match the pattern; ordering by key length takes the longest match.
        const SqliteQueryResult model =
            database.queryRow("SELECT value FROM ItemTable WHERE key LIKE "
                              "'%AI.agent.model.recent_user_selection_by_agent_label%' "
                              "ORDER BY length(key) DESC LIMIT 1;");
        const SqliteQueryResult maxMode = database.queryRow(
            "SELECT value FROM ItemTable WHERE key LIKE '%AI.agent.model.max_mode_by_agent_model%' "
            "ORDER BY length(key) DESC LIMIT 1;");
        TraeRead read;
        read.modelId = traeModelId(model.row ? model.row->text(0) : std::nullopt);
        const std::optional<QString> flag = maxMode.row ? maxMode.row->text(0) : std::nullopt;
        // Max mode holds when the stored value contains "true" anywhere; no row means off.
        read.maxMode = flag && flag->contains(QLatin1String("true"));
        // A read counts as complete only when both queries completed.
        read.complete = model.completed && maxMode.completed;
        return read;
    });
}

// The shown name of a model identifier such as "provider__deepseek-v4-pro-Official".
QString traeModelName(const QString& modelId, bool maxMode) {
    // Example: "p__xyz-Official" is cut to "xyz-Official", stripped to "xyz", matches no known key
    // and stays "xyz", becoming "xyz (Max)" in max mode.
    QString name = modelId;
    // Only the first separator found is used, "__" before "//", and everything up to its end is
    // dropped.
    for (const QLatin1String separator : {QLatin1String("__"), QLatin1String("//")}) {
        if (const qsizetype at = name.indexOf(separator); at >= 0) {
            name = name.mid(at + separator.size());
            break;
        }
    }
    name.remove(QLatin1String("-Official"));
    name.remove(QLatin1String("_null"));
    // Keys are checked in order as substrings of the lowered name. The first key contained wins,
    // and a name matching none keeps its stripped form.
    static const std::pair<const char*, const char*> knownModels[] = {
        {"deepseek-v4-flash", "DeepSeek-V4-Flash"},
        {"deepseek-v4-pro", "DeepSeek-V4-Pro"},
        {"glm-5.3", "GLM-5.3"},
        {"glm-5.2", "GLM-5.2"},
        {"seed-2.1-turbo", "Seed-2.1-Turbo"},
        {"seed-code", "Seed-Code"},
        {"kimi-k3", "Kimi-K3"},
    };
    const QString lowered = name.toLower();
    for (const auto& [key, shownName] : knownModels) {
        if (lowered.contains(QLatin1String(key))) {
            name = QString::fromLatin1(shownName);
            break;
        }
    }
    if (maxMode)
        name += QLatin1String(" (Max)");
    return name;
}

// The project the agent's default workspace points at, as the last part of its folder.
std::optional<QString> readTraeProjectLabel() {
    static JsonFileCache<std::optional<QString>> cache(2);
    return readJsonFile(
               cache,
               agentPath(
                   "~/Library/Application Support/TRAE SOLO CN/solo-lite-default-workspace/workspace.json"),
               [](const Json& object) -> std::optional<QString> {
                   // An array of dictionaries, or nothing of it counts.
                   const auto folders = object.find("folders");
                   if (folders == object.end() || !folders->is_array() || folders->empty() ||
                       !std::all_of(folders->begin(), folders->end(),
                                    [](const Json& folder) { return folder.is_object(); }))
                       return std::nullopt;
                   // Only the first folder's path is used. It counts only when it is non-empty and
                   // has a non-empty last component.
                   const std::optional<QString> path = nonEmpty(jsonText(folders->front(), "path"));
                   return path ? nonEmpty(lastPathComponent(*path)) : std::nullopt;
               })
        .value_or(std::nullopt);
}

} // namespace

void AgentReaders::probeTrae(AIAgentApp& agent) {
    // Two names get fixed display names; any other name keeps an existing one and gets the default
    // only when it has none.
    if (agent.name() == QLatin1String("TraeCode"))
        agent.displayName = QStringLiteral("TraeCode");
    else if (agent.name() == QLatin1String("Trae CN"))
        agent.displayName = QStringLiteral("Trae CN");
    else if (agent.displayName.isEmpty())
        agent.displayName = QStringLiteral("TraeWork");
    agent.activity.modelName = QStringLiteral("DeepSeek-V4-Flash (Max)");

    const QString solo =
        agentPath("~/Library/Application Support/TRAE SOLO CN/User/globalStorage/state.vscdb");
    const QString china = agentPath("~/Library/Application Support/Trae CN/User/globalStorage/state.vscdb");
    const QString international =
        agentPath("~/Library/Application Support/Trae/User/globalStorage/state.vscdb");
    std::optional<QString> database;
    // Each of the two named builds reads its own database when that file exists. Any other name,
    // or a missing file, falls back to the first existing file in the order below.
    if (agent.name() == QLatin1String("TraeCode") && pathExists(international))
        database = international;
    else if (agent.name() == QLatin1String("Trae CN") && pathExists(china))
        database = china;
    else {
        for (const QString& candidate : {solo, china, international}) {
            if (pathExists(candidate)) {
                database = candidate;
                break;
            }
        }
    }
    if (database) {
        // An empty identifier keeps the default model, whether it comes from a failed read or an
        // unexpected JSON shape.
        if (const std::optional<TraeRead> read = readTrae(*database); read && !read->modelId.isEmpty())
            agent.activity.modelName = traeModelName(read->modelId, read->maxMode);
    }

    if (agent.isRunning) {
        // Without a project label, the fixed one is used in its place.
        const QString label = readTraeProjectLabel().value_or(QStringLiteral("Quillory-Trae"));
        agent.activity.currentTask =
            QStringLiteral("审查Changelog与代码质量并启动服务 (") + label + QLatin1Char(')');
        applyRunningFigures(agent, 68420, 324800, 42100, 26320);
        const bool busy = agent.cpuPercent > 5.0;
        applyActivity(agent, busy, 82);
        // This runs after applyRunningFigures, so these ten tokens add to the today and history
        // totals that call leaves.
        if (busy) {
            agent.activity.outputTokens = 26330;
            agent.activity.todayTokens = saturatingAdd(agent.activity.todayTokens, 10);
            agent.activity.historyTokens = saturatingAdd(agent.activity.historyTokens, 10);
        }
    } else {
        applyStoppedFigures(agent, 324800);
    }
}
