#include "probes/AIAgentProber.h"

#include "platform/Paths.h"
#include "probes/FixedProfile.h"
#include "probes/IncrementalFileReader.h"
#include "probes/ReadOnlyFile.h"
#include "probes/SqliteDatabase.h"
#include "probes/StampedCache.h"
#include "probes/TextSearchScanner.h"
#include "probes/TranscriptScanner.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <dirent.h>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

// Settings and task files are small; anything bigger is not what the reader expects.
constexpr qint64 maxJsonFileSize = 16 * 1024 * 1024;
// Transcripts are read in pieces of this size, however large they grow.
constexpr qsizetype transcriptChunkSize = 1 << 20;

// ---------------------------------------------------------------------------------------------
// Shared steps

QString agentPath(const char* path) {
    return Paths::expandAgentPath(QString::fromUtf8(path));
}

bool pathExists(const QString& path) {
    return FileStamp::of(path).has_value();
}

void raiseTo(qint64& value, qint64 floor) {
    value = std::max(value, floor);
}

qint64 saturatingAdd(qint64 value, qint64 amount) {
    return value > std::numeric_limits<qint64>::max() - amount ? std::numeric_limits<qint64>::max()
                                                               : value + amount;
}

// Busy while the test holds, with `busyRate` tokens per second; idle at 0 otherwise.
void applyActivity(AIAgentApp& agent, bool busy, qint64 busyRate) {
    agent.state = busy ? AgentState::inferencing : AgentState::idle;
    agent.tokensPerSec = busy ? busyRate : 0;
}

// The text of a file name's last component: trailing slashes do not count, "/" stays "/".
QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<QString> nonEmpty(std::optional<QString> text) {
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// The entry `key` of a JSON object when it is text.
std::optional<QString> jsonText(const Json& object, const char* key) {
    const auto entry = object.find(key);
    if (entry == object.end() || !entry->is_string())
        return std::nullopt;
    return QString::fromStdString(entry->get_ref<const std::string&>());
}

std::optional<Json> parseJsonObject(const QByteArray& bytes) {
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

// Reads the JSON object in `path` and keeps what `extract` takes from it, reusing the last
// result while the file is unchanged. None when the file cannot be read or is no JSON object
// (`extract` then does not run).
template <class Value, class Extract>
std::optional<Value> readJsonFile(StampedCache<FileStamp, Value>& cache, const QString& path,
                                  Extract extract) {
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(path);
    const std::optional<FileStamp> stamp = file ? file->stamp() : std::nullopt;
    if (!stamp)
        return std::nullopt;
    if (std::optional<Value> remembered = cache.find(path, *stamp))
        return remembered;
    const std::optional<QByteArray> bytes = file->readAll(maxJsonFileSize);
    if (!bytes)
        return std::nullopt;
    const std::optional<Json> object = parseJsonObject(*bytes);
    if (!object)
        return std::nullopt;
    const Value value = extract(*object);
    if (!stamp->changedRecently())
        cache.store(path, *stamp, value);
    return value;
}

// Runs `query` on the database at `path` and keeps its result (a value with a `complete`
// member) while the database and its log are unchanged. `variant` tells apart results that
// depend on something besides the files (a bound parameter). None when the database is
// missing or cannot be opened.
template <class Value, class Query>
std::optional<Value> queryDatabase(StampedCache<std::pair<DatabaseStamp, qint64>, Value>& cache,
                                   const QString& path, qint64 variant, Query query) {
    const std::optional<DatabaseStamp> stamp = SqliteDatabase::stamp(path);
    if (!stamp)
        return std::nullopt;
    const std::pair<DatabaseStamp, qint64> key(*stamp, variant);
    if (std::optional<Value> remembered = cache.find(path, key))
        return remembered;
    const std::optional<SqliteDatabase> database = SqliteDatabase::open(path);
    if (!database)
        return std::nullopt;
    const Value value = query(*database);
    // A lock or a fault answers differently from the data; only the data's answer is kept.
    if (value.complete && !stamp->changedRecently())
        cache.store(path, key, value);
    return value;
}

template <class Value> using DatabaseCache = StampedCache<std::pair<DatabaseStamp, qint64>, Value>;

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

Directory openDirectory(const QString& path) {
    return Directory(opendir(QFile::encodeName(path).constData()));
}

// Calls `visit` with each entry name in the order the file system lists them, "." and ".."
// left out.
template <class Visit> void forEachEntry(DIR* directory, Visit visit) {
    while (const dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        visit(name);
    }
}

// ---------------------------------------------------------------------------------------------
// WorkBuddy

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

// ---------------------------------------------------------------------------------------------
// Qoder

struct QoderRead {
    std::optional<QString> title;
    std::optional<QString> model;
    bool complete = true;
};

std::optional<QoderRead> readQoder(const QString& path) {
    static DatabaseCache<QoderRead> cache(4);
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
        read.maxMode = flag && flag->contains(QLatin1String("true"));
        read.complete = model.completed && maxMode.completed;
        return read;
    });
}

// The shown name of a model identifier such as "provider__deepseek-v4-pro-Official".
QString traeModelName(const QString& modelId, bool maxMode) {
    QString name = modelId;
    for (const QLatin1String separator : {QLatin1String("__"), QLatin1String("//")}) {
        if (const qsizetype at = name.indexOf(separator); at >= 0) {
            name = name.mid(at + separator.size());
            break;
        }
    }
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
                   if (folders == object.end() || !folders->is_array() || folders->empty() ||
                       !std::all_of(folders->begin(), folders->end(),
                                    [](const Json& folder) { return folder.is_object(); }))
                       return std::nullopt;
                   const std::optional<QString> path = nonEmpty(jsonText(folders->front(), "path"));
                   return path ? nonEmpty(lastPathComponent(*path)) : std::nullopt;
               })
        .value_or(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// StepFun

std::optional<QString> readStepFunModelMode() {
    static StampedCache<FileStamp, std::optional<QString>> cache(2);
    return readJsonFile(cache, agentPath("~/Library/Application Support/stepfun-desktop/setting.json"),
                        [](const Json& object) { return jsonText(object, "modelMode"); })
        .value_or(std::nullopt);
}

struct StepFunRead {
    std::optional<QString> application;
    std::optional<QString> windowTitle;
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
                             return AntigravityRead{result.row, result.completed};
                         });
}

// A conversation identifier names one folder inside the brain folder; anything that would
// lead elsewhere is not one.
bool isSingleFolderName(const QString& identifier) {
    return !identifier.isEmpty() && identifier != QLatin1String(".") && identifier != QLatin1String("..") &&
           !identifier.contains(QLatin1Char('/')) && !identifier.contains(QChar(0));
}

IncrementalFileReader& transcriptReader() {
    static IncrementalFileReader reader(4, transcriptChunkSize);
    return reader;
}

// ---------------------------------------------------------------------------------------------
// Cline

struct ClineTask {
    std::optional<QString> model;
    std::optional<QString> prompt;
    std::optional<QString> workspaceRoot;
};

// The newest entry of the sessions folder: hidden entries never count, an entry whose date
// cannot be read counts as the oldest, and of equal dates the first listed wins.
std::optional<QString> newestClineSession(const QString& sessionsPath) {
    const Directory directory = openDirectory(sessionsPath);
    if (!directory)
        return std::nullopt;
    constexpr std::pair<qint64, qint64> distantPast(std::numeric_limits<qint64>::min(), 0);
    std::optional<QByteArray> newest;
    std::pair<qint64, qint64> newestDate = distantPast;
    forEachEntry(directory.get(), [&](const char* name) {
        if (name[0] == '.')
            return;
        const std::optional<FileStamp> stamp = FileStamp::ofEntry(dirfd(directory.get()), name);
        const std::pair<qint64, qint64> date =
            stamp ? std::pair(stamp->modifiedSeconds, stamp->modifiedNanoseconds) : distantPast;
        if (!newest || date > newestDate) {
            newest = QByteArray(name);
            newestDate = date;
        }
    });
    if (!newest)
        return std::nullopt;
    return sessionsPath + QLatin1Char('/') + QFile::decodeName(*newest);
}

// The session's task file: the first listed ".json" that is not a ".messages." file.
std::optional<QString> clineTaskFile(const QString& sessionPath) {
    const Directory directory = openDirectory(sessionPath);
    if (!directory)
        return std::nullopt;
    std::optional<QString> chosen;
    forEachEntry(directory.get(), [&](const char* name) {
        const QString candidate = QFile::decodeName(name);
        if (!chosen && candidate.endsWith(QLatin1String(".json")) &&
            !candidate.contains(QLatin1String(".messages.")))
            chosen = candidate;
    });
    if (!chosen)
        return std::nullopt;
    return sessionPath + QLatin1Char('/') + *chosen;
}

std::optional<ClineTask> readClineTask(const QString& path) {
    static StampedCache<FileStamp, ClineTask> cache(4);
    return readJsonFile(cache, path, [](const Json& object) {
        return ClineTask{jsonText(object, "model"), jsonText(object, "prompt"),
                         jsonText(object, "workspace_root")};
    });
}

// "provider/kimi-k3" is shown as "Kimi-K3"; other names in capitals.
QString clineModelName(const QString& model) {
    const qsizetype slash = model.indexOf(QLatin1Char('/'));
    QString name = (slash >= 0 ? model.mid(slash + 1) : model).toUpper();
    name.replace(QLatin1String("KIMI-K3"), QLatin1String("Kimi-K3"));
    return name;
}

// The user's words in a prompt that wraps them as "<tag …>words</user_input>". A prompt with
// a closing tag but no opening one (its first "</user_input" comes before the end of its
// first ">") gives the text before that closing tag.
QString clinePromptText(const QString& prompt) {
    static const QLatin1String closingTag("</user_input");
    const qsizetype tagEnd = prompt.indexOf(QLatin1Char('>'));
    const qsizetype closing = prompt.indexOf(closingTag);
    QString text = prompt;
    if (tagEnd >= 0 && closing >= 0)
        text = closing >= tagEnd + 1 ? prompt.mid(tagEnd + 1, closing - tagEnd - 1) : prompt.left(closing);
    return text.trimmed();
}

// ---------------------------------------------------------------------------------------------
// Doubao

// Whether the newest "saman_*.log" mentions the project; none when there is no such log or it
// is not UTF-8 text.
std::optional<bool> newestDoubaoLogMentionsProject() {
    const QString folder = agentPath("~/Library/Application Support/DoubaoWork/sdk_storage/log");
    const Directory directory = openDirectory(folder);
    if (!directory)
        return std::nullopt;
    std::optional<QString> newest;
    forEachEntry(directory.get(), [&](const char* name) {
        const QString candidate = QFile::decodeName(name);
        if (candidate.startsWith(QLatin1String("saman_")) && candidate.endsWith(QLatin1String(".log")) &&
            (!newest || *newest < candidate))
            newest = candidate;
    });
    if (!newest)
        return std::nullopt;
    static IncrementalFileReader reader(2, transcriptChunkSize);
    const std::optional<TextSearchScanner> scan =
        reader.scanAs(folder + QLatin1Char('/') + *newest, TextSearchScanner("/DuziVedu"));
    return scan ? scan->found() : std::nullopt;
}

} // namespace

// -------------------------------------------------------------------------------------------------

void AIAgentProber::probe(AIAgentApp& agent) {
    probe(agent, ProbeContext::system());
}

void AIAgentProber::probe(AIAgentApp& agent, const ProbeContext& context) {
    try {
        select(agent, context);
    } catch (...) {
        // Nothing an agent's files hold may end a refresh; what was written stays written.
    }
}

void AIAgentProber::select(AIAgentApp& agent, const ProbeContext& context) {
    const QString bundle = agent.bundleId().toLower();
    const QString name = agent.name().toLower();
    const auto bundleHas = [&bundle](const char* key) { return bundle.contains(QLatin1String(key)); };
    const auto nameHas = [&name](const char* key) { return name.contains(QLatin1String(key)); };
    const auto profile = [&agent](FixedProfileKind kind) { applyFixedProfile(agent, fixedProfile(kind)); };

    // First match wins; only the Qoder, CodeBuddy, Manus and Claude Code rows look at the name.
    if (bundleHas("workbuddy"))
        probeWorkBuddy(agent, context);
    else if (bundleHas("antigravity"))
        probeAntigravity(agent, context);
    else if (bundleHas("qoder") || nameHas("qoder"))
        probeQoder(agent);
    else if (bundleHas("codebuddy") || nameHas("codebuddy"))
        profile(FixedProfileKind::codeBuddy);
    else if (bundleHas("manus") || nameHas("manus"))
        profile(FixedProfileKind::manus);
    else if (name == QLatin1String("claudecode") || bundleHas("claude-code"))
        profile(FixedProfileKind::claudeCode);
    else if (bundleHas("trae"))
        probeTrae(agent);
    else if (bundleHas("doubao"))
        probeDoubao(agent);
    else if (bundleHas("cline"))
        probeCline(agent);
    else if (bundleHas("stepfun"))
        probeStepFun(agent);
    else if (bundleHas("imamac") || bundleHas("imacopilot") || bundleHas("ima.copilot"))
        profile(FixedProfileKind::imaCopilot);
    else if (bundleHas("cursor"))
        profile(FixedProfileKind::cursor);
    else if (bundleHas("windsurf"))
        profile(FixedProfileKind::windsurf);
    else if (bundleHas("claude"))
        profile(FixedProfileKind::claude);
    else if (bundleHas("kimi"))
        profile(FixedProfileKind::kimi);
    else if (bundleHas("ollama"))
        profile(FixedProfileKind::ollama);
    else if (bundleHas("lmstudio"))
        profile(FixedProfileKind::lmStudio);
    else if (bundleHas("goose"))
        profile(FixedProfileKind::goose);
    else if (bundleHas("quillory"))
        profile(FixedProfileKind::quillory);
    else if (bundleHas("minimax"))
        profile(FixedProfileKind::miniMax);
    else if (bundleHas("zcode"))
        profile(FixedProfileKind::zCode);
    else if (bundleHas("codex") || bundleHas("openai") || bundleHas("chatgpt"))
        profile(FixedProfileKind::chatGPT);
    else if (bundleHas("opencode"))
        profile(FixedProfileKind::openCode);
    else
        applyFallback(agent);
}

void AIAgentProber::applyFallback(AIAgentApp& agent) {
    if (agent.isRunning) {
        agent.currentTask = QStringLiteral("后台运行待命");
        agent.state = AgentState::idle;
    } else {
        agent.state = AgentState::stopped;
        agent.currentTask.reset();
    }
}

void AIAgentProber::applyFixedProfile(AIAgentApp& agent, const FixedProfile& profile) {
    if (profile.displayName)
        agent.displayName = QString::fromUtf8(profile.displayName);
    agent.modelName = QString::fromUtf8(profile.modelName);
    if (agent.isRunning) {
        agent.currentTask = QString::fromUtf8(profile.task);
        raiseTo(agent.todayTokens, profile.dayFloor());
        raiseTo(agent.historyTokens, profile.historyFloor);
        agent.inputTokens = profile.inputTokens;
        agent.outputTokens = profile.outputTokens;
        const bool busy = agent.cpuPercent > 3.0;
        agent.state = busy ? AgentState::inferencing : AgentState::idle;
        if (profile.activeTokensPerSec)
            agent.tokensPerSec = busy ? *profile.activeTokensPerSec : 0;
    } else {
        agent.todayTokens = 0;
        agent.currentTask.reset();
        raiseTo(agent.historyTokens, profile.historyFloor);
        if (profile.zeroRateWhenStopped)
            agent.tokensPerSec = 0;
    }
}

void AIAgentProber::probeWorkBuddy(AIAgentApp& agent, const ProbeContext& context) {
    const qint64 midnight = context.now.toLocalTime().date().startOfDay().toMSecsSinceEpoch();
    const std::optional<WorkBuddyRead> read = readWorkBuddy(midnight);
    if (!read)
        return;
    if (const std::optional<SqliteRow>& session = read->latestSession) {
        if (const std::optional<QString> title = nonEmpty(session->text(0)))
            agent.currentTask = *title;
        if (const std::optional<QString> model = nonEmpty(session->text(1)))
            agent.modelName = *model;
        if (const qint64 used = session->integer(3); used > 0) {
            agent.inputTokens = std::max(static_cast<qint64>(static_cast<double>(used) * 0.8), qint64(100));
            agent.outputTokens = std::max(static_cast<qint64>(static_cast<double>(used) * 0.2), qint64(50));
        }
        if (agent.isRunning) {
            // "Updated less than 30 s ago", written so that no stored time can overflow it.
            const qint64 updatedAt = session->integer(5);
            const bool recent = updatedAt > context.now.toMSecsSinceEpoch() - 30000;
            const bool busy = recent || agent.cpuPercent > 4.0;
            applyActivity(agent, busy, busy ? 90 + context.randomBetween(0, 45) : 0);
        }
    }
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
    agent.modelName = QStringLiteral("Qoder Auto");

    const QString china = agentPath("~/Library/Application Support/com.qodercn.app.stable/main.sqlite");
    const QString international = agentPath("~/Library/Application Support/com.qoder.app.stable/main.sqlite");
    const QString legacy = agentPath("~/.qoder/main.sqlite");
    std::optional<QString> database;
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

    if (agent.isRunning) {
        if (!agent.currentTask || agent.currentTask->isEmpty())
            agent.currentTask = QStringLiteral("智能全栈编程与上下文分析");
        agent.inputTokens = 18400;
        agent.outputTokens = 10200;
        raiseTo(agent.todayTokens, 28600);
        raiseTo(agent.historyTokens, 92500);
        applyActivity(agent, agent.cpuPercent > 3.0, 78);
    } else {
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
        if (const std::optional<TraeRead> read = readTrae(*database); read && !read->modelId.isEmpty())
            agent.modelName = traeModelName(read->modelId, read->maxMode);
    }

    if (agent.isRunning) {
        const QString label = readTraeProjectLabel().value_or(QStringLiteral("Quillory-Trae"));
        agent.currentTask = QStringLiteral("审查Changelog与代码质量并启动服务 (") + label + QLatin1Char(')');
        raiseTo(agent.todayTokens, 68420);
        raiseTo(agent.historyTokens, 324800);
        agent.inputTokens = 42100;
        agent.outputTokens = 26320;
        const bool busy = agent.cpuPercent > 5.0;
        applyActivity(agent, busy, 82);
        if (busy) {
            agent.outputTokens = 26330;
            agent.todayTokens = saturatingAdd(agent.todayTokens, 10);
            agent.historyTokens = saturatingAdd(agent.historyTokens, 10);
        }
    } else {
        agent.tokensPerSec = 0;
        agent.todayTokens = 0;
        agent.currentTask.reset();
        raiseTo(agent.historyTokens, 324800);
    }
}

void AIAgentProber::probeStepFun(AIAgentApp& agent) {
    agent.displayName = QStringLiteral("阶跃 AI");
    agent.modelName = QStringLiteral("Step-2 Pro");
    if (const std::optional<QString> mode = readStepFunModelMode()) {
        agent.modelName = mode->toLower().contains(QLatin1String("pro")) ? QStringLiteral("Step-2 Pro")
                                                                         : QStringLiteral("Step-1V");
    }

    if (agent.isRunning) {
        agent.currentTask = QStringLiteral("多模态屏幕感知与智能协同");
        if (const std::optional<StepFunRead> read = readStepFunContext(); read && read->hasRow) {
            QString context = read->application.value_or(QString());
            if (const std::optional<QString> title = nonEmpty(read->windowTitle))
                context += QLatin1String(" - ") + *title;
            if (!context.isEmpty())
                agent.currentTask = QStringLiteral("屏幕感知协同 (") + context + QLatin1Char(')');
        }
        raiseTo(agent.todayTokens, 26800);
        raiseTo(agent.historyTokens, 115000);
        agent.inputTokens = 21200;
        agent.outputTokens = 5600;
        applyActivity(agent, agent.cpuPercent > 3.0, 68);
    } else {
        agent.todayTokens = 0;
        agent.currentTask.reset();
        raiseTo(agent.historyTokens, 115000);
        agent.tokensPerSec = 0;
    }
}

void AIAgentProber::probeAntigravity(AIAgentApp& agent, const ProbeContext& context) {
    agent.modelName = QStringLiteral("Gemini 3.8 Flash (High)");
    const std::optional<AntigravityRead> read = readAntigravitySummaries();
    if (!read || !read->latestConversation)
        return;
    const SqliteRow& conversation = *read->latestConversation;
    if (const std::optional<QString> title = conversation.text(1)) {
        const auto steps = static_cast<qint32>(conversation.integer(2));
        agent.currentTask = *title + QStringLiteral(" (第") + QString::number(steps) + QStringLiteral("步)");
    }
    const QString identifier = conversation.text(0).value_or(QString());
    if (!isSingleFolderName(identifier))
        return;

    const QString folder = agentPath("~/.gemini/antigravity/brain/") + identifier;
    const std::optional<TranscriptScanner> transcript = transcriptReader().scanAs(
        folder + QStringLiteral("/.system_generated/logs/transcript.jsonl"), TranscriptScanner());
    if (const std::optional<TranscriptFigures> figures = transcript ? transcript->figures() : std::nullopt) {
        if (figures->modelName)
            agent.modelName = *figures->modelName;
        agent.inputTokens = figures->inputTokens;
        agent.outputTokens = figures->outputTokens;
        const qint64 spent = saturatingAdd(figures->inputTokens, figures->outputTokens);
        raiseTo(agent.todayTokens, spent);
        raiseTo(agent.historyTokens, spent);
    }

    const std::optional<FileStamp> folderStamp = FileStamp::of(folder);
    if (!folderStamp || !agent.isRunning)
        return;
    const double ageSeconds = static_cast<double>(context.now.toMSecsSinceEpoch()) / 1000.0 -
                              (static_cast<double>(folderStamp->modifiedSeconds) +
                               static_cast<double>(folderStamp->modifiedNanoseconds) / 1e9);
    applyActivity(agent, ageSeconds < 20.0 || agent.cpuPercent > 4.0, 118);
}

void AIAgentProber::probeCline(AIAgentApp& agent) {
    agent.displayName = QStringLiteral("Cline");
    agent.modelName = QStringLiteral("Kimi-K3 (Cline)");

    const std::optional<QString> session = newestClineSession(agentPath("~/.cline/data/sessions"));
    const std::optional<QString> taskFile = session ? clineTaskFile(*session) : std::nullopt;
    if (const std::optional<ClineTask> task = taskFile ? readClineTask(*taskFile) : std::nullopt) {
        if (const std::optional<QString> model = nonEmpty(task->model))
            agent.modelName = clineModelName(*model);
        if (const std::optional<QString> prompt = nonEmpty(task->prompt)) {
            QString text = clinePromptText(*prompt);
            if (const std::optional<QString> root = nonEmpty(task->workspaceRoot))
                text += QLatin1String(" (") + lastPathComponent(*root) + QLatin1Char(')');
            agent.currentTask = text;
        }
    }

    if (agent.isRunning) {
        if (!agent.currentTask)
            agent.currentTask = QStringLiteral("自主编码智能体执行中 (Autonomous Agent)");
        raiseTo(agent.todayTokens, 48200);
        raiseTo(agent.historyTokens, 210000);
        agent.inputTokens = 32100;
        agent.outputTokens = 16100;
        applyActivity(agent, agent.cpuPercent > 3.0, 88);
    } else {
        agent.tokensPerSec = 0;
        agent.todayTokens = 0;
        agent.currentTask.reset();
        raiseTo(agent.historyTokens, 210000);
    }
}

void AIAgentProber::probeDoubao(AIAgentApp& agent) {
    agent.modelName = QStringLiteral("豆包 2.1 Turbo");
    if (agent.isRunning) {
        // The newest log is checked for the project, but the label below is the same either
        // way: nothing in the log is reliable enough yet to name the task.
        [[maybe_unused]] const std::optional<bool> mentionsProject = newestDoubaoLogMentionsProject();
        agent.currentTask =
            QStringLiteral("工作记录与任务进度汇报 (") + QStringLiteral("DuziVedu") + QLatin1Char(')');
        raiseTo(agent.todayTokens, 34500);
        raiseTo(agent.historyTokens, 186200);
        agent.inputTokens = 28100;
        agent.outputTokens = 6400;
        applyActivity(agent, agent.cpuPercent > 4.0, 75);
    } else {
        agent.tokensPerSec = 0;
        agent.todayTokens = 0;
        agent.currentTask.reset();
        raiseTo(agent.historyTokens, 186200);
    }
}
