/*
 * Reads the newest row that each database-backed agent keeps (a session, chat, model choice,
 * screen context or conversation summary) through queryDatabase, which keeps one function-local
 * static DatabaseCache per reader, and reads JSON settings through readJsonFile with a
 * StampedCache. Each read comes back as a small struct whose complete flag is true only when every
 * query it ran completed. The probe methods lay those values over the agent record. Most first
 * write fixed defaults, then replace a field only when the read gives a non-empty value, and end
 * with activity and token figures chosen by isRunning.
 */
#include "probes/AIAgentProber.h"

#include "probes/ProbeSteps.h"

#include <algorithm>
#include <utility>

// The readers whose agents keep their state in SQLite databases (WorkBuddy, Qoder, Trae, StepFun
// and the conversation summaries of Antigravity), together with the small settings files the
// same agents keep beside them.

using namespace ProbeSteps;

namespace {

// ---------------------------------------------------------------------------------------------
// WorkBuddy

constexpr const char* workBuddyLatestSessionSql =
    "SELECT s.title, s.model, s.status, u.used, u.size, s.updated_at \n"
    "FROM sessions s \n"
    "LEFT JOIN session_usage u ON s.id = u.session_id \n"
    "ORDER BY s.updated_at DESC LIMIT 1;";
// The parameter is the local-midnight milliseconds bound in readWorkBuddy, so only usage rows
// updated since the start of the local day are summed. SQLite's sum gives NULL rather than 0 when
// no row matches.
constexpr const char* workBuddyTodaySql = "SELECT sum(used) FROM session_usage WHERE updated_at >= ?;";
constexpr const char* workBuddyTotalSql = "SELECT sum(used) FROM session_usage;";

// The three WorkBuddy query results taken together. usedToday and usedInTotal stay 0 when their
// query yields no row.
struct WorkBuddyRead {
    std::optional<SqliteRow> latestSession;
    qint64 usedToday = 0;
    qint64 usedInTotal = 0;
    bool complete = true;
};

// midnightMSecs is bound into the today query and also handed to queryDatabase next to the path,
// where the other readers pass 0.
std::optional<WorkBuddyRead> readWorkBuddy(qint64 midnightMSecs) {
    static DatabaseCache<WorkBuddyRead> cache(4);
    return queryDatabase(cache, agentPath("~/.workbuddy/workbuddy.db"), midnightMSecs,
                         [midnightMSecs](const SqliteDatabase& database) {
                             WorkBuddyRead read;
                             const SqliteQueryResult latest = database.queryRow(workBuddyLatestSessionSql);
                             const SqliteQueryResult today =
                                 database.queryRow(workBuddyTodaySql, midnightMSecs);
                             const SqliteQueryResult total = database.queryRow(workBuddyTotalSql);
                             // latestSession is empty when the sessions table has no row.
                             // probeWorkBuddy then skips the session fields but still applies both
                             // sums.
                             read.latestSession = latest.row;
                             read.usedToday = today.row ? today.row->integer(0) : 0;
                             read.usedInTotal = total.row ? total.row->integer(0) : 0;
                             read.complete = latest.completed && today.completed && total.completed;
                             return read;
                         });
}

// ---------------------------------------------------------------------------------------------
// Qoder

struct QoderRead {
    std::optional<QString> title;
    std::optional<QString> model;
    bool complete = true;
};

std::optional<QoderRead> readQoder(const QString& path) {
    static DatabaseCache<QoderRead> cache(4);
    // Chats with deleted_at set are skipped, and the newest by updated_at is taken.
    return queryDatabase(cache, path, 0, [](const SqliteDatabase& database) {
        const SqliteQueryResult result =
            database.queryRow("SELECT title, model, updated_at FROM chat_sessions WHERE deleted_at IS NULL "
                              "ORDER BY updated_at DESC LIMIT 1;");
        QoderRead read;
        read.complete = result.completed;
        if (result.row) {
            read.title = result.row->text(0);
            read.model = result.row->text(1);
        }
        return read;
    });
}

// ---------------------------------------------------------------------------------------------
// Trae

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
    const QByteArray bytes = value->toUtf8();
    const std::optional<Json> object = parseJsonObject(bytes);
    if (!object)
        return {};
    // "solo_agent_lite" is tried first and "solo_work_lite" only when it is absent. A present but
    // non-object value gives an empty identifier; the code does not fall back to the other key in
    // that case.
    auto choice = object->find("solo_agent_lite");
    if (choice == object->end())
        choice = object->find("solo_work_lite");
    if (choice == object->end() || !choice->is_object())
        return {};
    return jsonText(*choice, "modelId").value_or(QString());
}

std::optional<TraeRead> readTrae(const QString& path) {
    static DatabaseCache<TraeRead> cache(4);
    return queryDatabase(cache, path, 0, [](const SqliteDatabase& database) {
        // The surrounding % signs match the setting under any key prefix. Ordering by key length,
        // descending, picks the longest matching key when several exist.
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
        // This is a substring test on the raw value, not a JSON parse. A missing row or a NULL
        // value leaves Max mode off.
        read.maxMode = flag && flag->contains(QLatin1String("true"));
        read.complete = model.completed && maxMode.completed;
        return read;
    });
}

// The shown name of a model identifier such as "provider__deepseek-v4-pro-Official".
QString traeModelName(const QString& modelId, bool maxMode) {
    QString name = modelId;
    // Only the first separator in list order is used, and everything up to and including it is
    // dropped. "__" wins even when "//" appears earlier in the name.
    for (const QLatin1String separator : {QLatin1String("__"), QLatin1String("//")}) {
        if (const qsizetype at = name.indexOf(separator); at >= 0) {
            name = name.mid(at + separator.size());
            break;
        }
    }
    // Traced for "provider__deepseek-v4-pro-Official" with maxMode: the separator step leaves
    // "deepseek-v4-pro-Official" and the removal leaves "deepseek-v4-pro". The table then gives
    // "DeepSeek-V4-Pro", and the suffix makes "DeepSeek-V4-Pro (Max)".
    name.remove(QLatin1String("-Official"));
    name.remove(QLatin1String("_null"));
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
    // Matching is a case-insensitive substring test, and the first entry found wins. A name that
    // matches no entry keeps its stripped form and its original casing.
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
    static StampedCache<FileStamp, std::optional<QString>> cache(2);
    return readJsonFile(
               cache,
               agentPath(
                   "~/Library/Application Support/TRAE SOLO CN/solo-lite-default-workspace/workspace.json"),
               [](const Json& object) -> std::optional<QString> {
                   // An array of dictionaries, or nothing of it counts.
                   const auto folders = object.find("folders");
                   // The whole value is rejected if any element is not an object, even when the
                   // first one would do. Only the first folder's path is used.
                   if (folders == object.end() || !folders->is_array() || folders->empty() ||
                       !std::all_of(folders->begin(), folders->end(),
                                    [](const Json& folder) { return folder.is_object(); }))
                       return std::nullopt;
                   const std::optional<QString> path = nonEmpty(jsonText(folders->front(), "path"));
                   // A missing or empty path, or an empty last component, gives none. The value_or
                   // below turns a failed file read into none as well.
                   return path ? nonEmpty(lastPathComponent(*path)) : std::nullopt;
               })
        .value_or(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// StepFun

std::optional<QString> readStepFunModelMode() {
    static StampedCache<FileStamp, std::optional<QString>> cache(2);
    // A file without a modelMode text gives none, as does a file readJsonFile cannot read. Both
    // leave the caller's default model.
    return readJsonFile(cache, agentPath("~/Library/Application Support/stepfun-desktop/setting.json"),
                        [](const Json& object) { return jsonText(object, "modelMode"); })
        .value_or(std::nullopt);
}

struct StepFunRead {
    std::optional<QString> application;
    std::optional<QString> windowTitle;
    // hasRow tells a newest row whose two columns are both NULL apart from no row at all.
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

// ---------------------------------------------------------------------------------------------
// Antigravity

struct AntigravityRead {
    std::optional<SqliteRow> latestConversation;
    bool complete = true;
};

std::optional<AntigravityRead> readAntigravitySummaries() {
    static DatabaseCache<AntigravityRead> cache(2);
    return queryDatabase(cache, agentPath("~/.gemini/antigravity/conversation_summaries.db"), 0,
                         [](const SqliteDatabase& database) {
                             const SqliteQueryResult result = database.queryRow(
                                 "SELECT conversation_id, title, step_count, last_modified_time FROM "
                                 "conversation_summaries ORDER BY last_modified_time DESC LIMIT 1;");
                             // The columns are conversation_id, title, step_count and
                             // last_modified_time, in that order, and probeAntigravity reads them
                             // by index.
                             return AntigravityRead{result.row, result.completed};
                         });
}

} // namespace

// -------------------------------------------------------------------------------------------------

void AIAgentProber::probeWorkBuddy(AIAgentApp& agent, const ProbeContext& context) {
    // Local midnight of context.now, in milliseconds since the epoch. Every time on one local day
    // maps to the same value, so the today sum restarts when the local date changes.
    const qint64 midnight = context.now.toLocalTime().date().startOfDay().toMSecsSinceEpoch();
    const std::optional<WorkBuddyRead> read = readWorkBuddy(midnight);
    // A failed read ends the whole probe, and every field keeps the value the record came with,
    // activity included.
    if (!read)
        return;
    if (const std::optional<SqliteRow>& session = read->latestSession) {
        if (const std::optional<QString> title = nonEmpty(session->text(0)))
            agent.currentTask = *title;
        if (const std::optional<QString> model = nonEmpty(session->text(1)))
            agent.modelName = *model;
        // Index 3 is u.used. The split is 80/20 with floors of 100 and 50. For example, used 10000
        // gives 8000 and 2000, while used 100 gives 80 and 20, which are raised to 100 and 50.
        if (const qint64 used = session->integer(3); used > 0) {
            agent.inputTokens = std::max(static_cast<qint64>(static_cast<double>(used) * 0.8), qint64(100));
            agent.outputTokens = std::max(static_cast<qint64>(static_cast<double>(used) * 0.2), qint64(50));
        }
        if (agent.isRunning) {
            // "Updated less than 30 s ago", written so that no stored time can overflow it.
            const qint64 updatedAt = session->integer(5);
            // updated_at is compared with milliseconds. A session updated 10 s ago counts as
            // recent; one updated 40 s ago does not.
            const bool recent = updatedAt > context.now.toMSecsSinceEpoch() - 30000;
            const bool busy = recent || agent.cpuPercent > 4.0;
            // A busy agent gets 90 plus a draw from context.randomBetween(0, 45), so the figure
            // varies between probes. An idle one gets 0.
            applyActivity(agent, busy, busy ? 90 + context.randomBetween(0, 45) : 0);
        }
    }
    // Only positive sums overwrite the record. A day with no usage, or an empty usage table,
    // leaves todayTokens and historyTokens as they were.
    if (read->usedToday > 0)
        agent.todayTokens = read->usedToday;
    if (read->usedInTotal > 0)
        agent.historyTokens = read->usedInTotal;
}

void AIAgentProber::probeQoder(AIAgentApp& agent) {
    if (agent.name() == QLatin1String("QoderCN"))
        agent.displayName = QStringLiteral("Qoder CN");
    else if (agent.name() == QLatin1String("Qoder"))
        agent.displayName = QStringLiteral("Qoder");
    // This default stays when no database exists, the read fails, or the stored model is empty or
    // "auto".
    agent.modelName = QStringLiteral("Qoder Auto");

    const QString china = agentPath("~/Library/Application Support/com.qodercn.app.stable/main.sqlite");
    const QString international = agentPath("~/Library/Application Support/com.qoder.app.stable/main.sqlite");
    const QString legacy = agentPath("~/.qoder/main.sqlite");
    std::optional<QString> database;
    // The database named for the agent comes first. Otherwise the first existing path in the order
    // China, international, legacy is used. For example, a "Qoder" agent with only the China
    // database reads that one.
    if (agent.name() == QLatin1String("QoderCN") && pathExists(china))
        database = china;
    else if (agent.name() == QLatin1String("Qoder") && pathExists(international))
        database = international;
    else {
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
                agent.currentTask = *title;
            if (const std::optional<QString> model = nonEmpty(read->model);
                model && *model != QLatin1String("auto"))
                agent.modelName = *model;
        }
    }

    // A task that is unset or empty is replaced by the fixed label while running. The token
    // figures here are fixed, not read.
    if (agent.isRunning) {
        if (!agent.currentTask || agent.currentTask->isEmpty())
            agent.currentTask = QStringLiteral("智能全栈编程与上下文分析");
        agent.inputTokens = 18400;
        agent.outputTokens = 10200;
        raiseTo(agent.todayTokens, 28600);
        raiseTo(agent.historyTokens, 92500);
        applyActivity(agent, agent.cpuPercent > 3.0, 78);
    } else {
        // A stopped agent shows 0 for today. History still goes through raiseTo with the same
        // 92500 used while running.
        agent.todayTokens = 0;
        raiseTo(agent.historyTokens, 92500);
    }
}

void AIAgentProber::probeTrae(AIAgentApp& agent) {
    if (agent.name() == QLatin1String("TraeCode"))
        agent.displayName = QStringLiteral("TraeCode");
    else if (agent.name() == QLatin1String("Trae CN"))
        agent.displayName = QStringLiteral("Trae CN");
    else if (agent.displayName.isEmpty())
        agent.displayName = QStringLiteral("TraeWork");
    agent.modelName = QStringLiteral("DeepSeek-V4-Flash (Max)");

    const QString solo =
        agentPath("~/Library/Application Support/TRAE SOLO CN/User/globalStorage/state.vscdb");
    const QString china = agentPath("~/Library/Application Support/Trae CN/User/globalStorage/state.vscdb");
    const QString international =
        agentPath("~/Library/Application Support/Trae/User/globalStorage/state.vscdb");
    std::optional<QString> database;
    // The database named for the agent comes first. Otherwise the order is SOLO, China,
    // international.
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
        // An empty identifier (a missing key or JSON that does not parse) keeps the default model.
        if (const std::optional<TraeRead> read = readTrae(*database); read && !read->modelId.isEmpty())
            agent.modelName = traeModelName(read->modelId, read->maxMode);
    }

    if (agent.isRunning) {
        // While running, the task always replaces currentTask. It uses the workspace folder name,
        // or "Quillory-Trae" when none is readable.
        const QString label = readTraeProjectLabel().value_or(QStringLiteral("Quillory-Trae"));
        agent.currentTask = QStringLiteral("审查Changelog与代码质量并启动服务 (") + label + QLatin1Char(')');
        // The first figure is the sum of the last two (42100 + 26320 = 68420). 324800 is also what
        // applyStoppedFigures receives below. probeStepFun follows the same pattern (21200 + 5600
        // = 26800).
        applyRunningFigures(agent, 68420, 324800, 42100, 26320);
        const bool busy = agent.cpuPercent > 5.0;
        applyActivity(agent, busy, 82);
        // When busy, output becomes 26330, ten above the 26320 passed above. Today and history
        // each gain 10 through saturatingAdd.
        if (busy) {
            agent.outputTokens = 26330;
            agent.todayTokens = saturatingAdd(agent.todayTokens, 10);
            agent.historyTokens = saturatingAdd(agent.historyTokens, 10);
        }
    } else {
        applyStoppedFigures(agent, 324800);
    }
}

void AIAgentProber::probeStepFun(AIAgentApp& agent) {
    agent.displayName = QStringLiteral("阶跃 AI");
    agent.modelName = QStringLiteral("Step-2 Pro");
    // A modelMode containing "pro" in any case selects Step-2 Pro, and any other value selects
    // Step-1V. No readable mode keeps Step-2 Pro.
    if (const std::optional<QString> mode = readStepFunModelMode()) {
        agent.modelName = mode->toLower().contains(QLatin1String("pro")) ? QStringLiteral("Step-2 Pro")
                                                                         : QStringLiteral("Step-1V");
    }

    if (agent.isRunning) {
        agent.currentTask = QStringLiteral("多模态屏幕感知与智能协同");
        if (const std::optional<StepFunRead> read = readStepFunContext(); read && read->hasRow) {
            // Traced: application "Safari" with title "Docs" gives "屏幕感知协同 (Safari - Docs)". A
            // NULL application with a title gives " - Docs" inside the brackets. A row with
            // neither value keeps the default task.
            QString context = read->application.value_or(QString());
            if (const std::optional<QString> title = nonEmpty(read->windowTitle))
                context += QLatin1String(" - ") + *title;
            if (!context.isEmpty())
                agent.currentTask = QStringLiteral("屏幕感知协同 (") + context + QLatin1Char(')');
        }
        applyRunningFigures(agent, 26800, 115000, 21200, 5600);
        applyActivity(agent, agent.cpuPercent > 3.0, 68);
    } else {
        applyStoppedFigures(agent, 115000);
    }
}

void AIAgentProber::probeAntigravity(AIAgentApp& agent, const ProbeContext& context) {
    agent.modelName = QStringLiteral("Gemini 3.8 Flash (High)");
    const std::optional<AntigravityRead> read = readAntigravitySummaries();
    // With no readable or non-empty summaries database, the default model stays and the transcript
    // step is skipped too.
    if (!read || !read->latestConversation)
        return;
    const SqliteRow& conversation = *read->latestConversation;
    if (const std::optional<QString> title = conversation.text(1)) {
        // step_count is narrowed to 32 bits. A title "Fix build" with 12 steps becomes "Fix build
        // (第12步)". A NULL title leaves currentTask untouched.
        const auto steps = static_cast<qint32>(conversation.integer(2));
        agent.currentTask = *title + QStringLiteral(" (第") + QString::number(steps) + QStringLiteral("步)");
    }
    // A NULL conversation_id becomes an empty string, which isSingleFolderName rejects. The
    // transcript and folder checks therefore run only for a usable identifier.
    probeAntigravityConversation(agent, context, conversation.text(0).value_or(QString()));
}
