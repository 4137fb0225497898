/*
 * Reads Claude Code's session transcripts into a usage ledger and fills an agent record from them.
 * ClaudeCodeUsage is handed each transcript line by its JsonLinesUsage base. It parses the line in
 * one pass into a Line, adds a ledger entry when the line carries usage, and gives the session a
 * title by rank. readClaudeCodeUsage and probeClaudeCode both get their usage source from
 * usageSourceFor, with a key made of "claude" and the folder list. probeClaudeCode first reads the
 * running process's session file, which names the live session and tells whether it is busy.
 * applyRecordedUsage then chooses between the recorded figures and the fixed profile.
 */
#include "probes/readers/AgentReaders.h"

#include "platform/Paths.h"
#include "probes/JsonLineParser.h"
#include "probes/ProbeSteps.h"
#include "probes/readers/RecordedFigures.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

// Claude Code writes one JSON Lines transcript per session below projects/ of its
// configuration folder; each assistant line carries the usage of the API response it is part
// of. A response is written as several lines (one per content block, and while streaming),
// all with the same message id and request id: it counts once, with its largest output. A
// running process names its session in sessions/<pid>.json.

using namespace ProbeSteps;
using namespace simdjson;

namespace {

// Where a title comes from, weakest first.
enum TitleRank { firstPrompt = 1, summary = 2, userTitle = 3 };

// The configuration folders: those $CLAUDE_CONFIG_DIR lists (separated by commas), else
// ~/.claude and $XDG_CONFIG_HOME/claude, the same folder once.
QStringList claudeConfigFolders() {
    // Every folder that might apply, before duplicates are removed.
    QStringList candidates;
    const QString configured = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    // A variable holding only white space counts as unset. Relative entries are dropped, so a
    // variable that lists only relative folders yields no folder at all; it does not fall back to
    // the defaults.
    if (!configured.trimmed().isEmpty()) {
        for (const QString& part : configured.split(QLatin1Char(','))) {
            const QString folder = part.trimmed();
            if (QDir::isAbsolutePath(folder))
                candidates.append(QDir::cleanPath(folder));
        }
    } else {
        // Without the variable, both default locations are tried, in this order.
        candidates = {agentPath("~/.claude"),
                      Paths::agentApplicationSupportDirectory() + QStringLiteral("/claude")};
    }
    QStringList folders;
    QStringList seen;
    for (const QString& folder : std::as_const(candidates)) {
        // Two spellings of one folder (a symlink, a path with "..") compare equal through their
        // canonical path. canonicalFilePath is empty for a folder that does not exist, and then
        // the path as given stands for itself.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        const QString identity = canonical.isEmpty() ? folder : canonical;
        if (!seen.contains(identity)) {
            seen.append(identity);
            // The first spelling met is the one kept, so the order of the candidates carries over
            // to the result.
            folders.append(folder);
        }
    }
    return folders;
}

// Holds no state besides its parser, so there is nothing for startOver to clear between rescans.
class ClaudeCodeUsage final : public JsonLinesUsage {
public:
    explicit ClaudeCodeUsage(const QStringList& configFolders)
        : JsonLinesUsage(layout(configFolders), UsageLedger::Duplicates::keepLarger) {}

private:
    // Each configuration folder adds its projects folder as a root. Every .jsonl file within the
    // depth is a record file, whether it is a main session transcript or a subagent's.
    static JsonLinesFollower::Layout layout(const QStringList& configFolders) {
        JsonLinesFollower::Layout layout;
        for (const QString& folder : configFolders)
            layout.roots.append(folder + QStringLiteral("/projects"));
        // projects/<project>/<session>/subagents/agent-<id>.jsonl
        layout.maxDepth = 3;
        layout.isRecordFile = [](const QString&, const QString& name) {
            return name.endsWith(QLatin1String(".jsonl"));
        };
        return layout;
    }

    void startOver() override {}

    // Each line stands on its own. The session comes from the line's sessionId, else from its
    // file's name without extension: a line lacking the id in ".../abc-123.jsonl" joins session
    // "abc-123".
    void line(int file, std::string_view text) override {
        ondemand::object object;
        if (m_parser.parse(text).get(object) != SUCCESS)
            return;
        Line line;
        if (!readLine(object, line))
            return;
        const QString session =
            !line.sessionId.empty()
                ? QString::fromUtf8(line.sessionId.data(), qsizetype(line.sessionId.size()))
                : QFileInfo(follower().filePath(file)).completeBaseName();
        // Usage is counted whatever the line's type. The title checks that follow are a separate
        // chain, so one line can both add tokens and set a title.
        if (line.usage)
            count(line, session);
        // Ranks run userTitle (3) over summary (2) over firstPrompt (1). A first prompt is taken
        // only while the session has no title yet, and only from a line a person typed: not meta,
        // not a sidechain, and with no origin kind or the kind "human".
        if (line.type == "custom-title" && !line.customTitle.empty())
            ledger().setTitle(session, AgentReaders::oneLine(line.customTitle), userTitle, false);
        else if (line.type == "summary" && !line.summary.empty())
            ledger().setTitle(session, AgentReaders::oneLine(line.summary), summary, false);
        else if (line.type == "user" && line.prompt && !line.isMeta && !line.isSidechain &&
                 (line.originKind.empty() || line.originKind == "human") && !ledger().hasTitle(session))
            takeFirstPrompt(session, *line.prompt);
    }

    // Every member starts empty or absent, so a key the line lacks reads as empty. Comparisons
    // such as type == "user" then simply fail.
    struct Line {
        std::string_view type, timestamp, requestId, sessionId, messageId, model, customTitle, summary,
            originKind;
        std::optional<std::string_view> prompt; // a user line's text, when it is plain text
        bool isMeta = false;
        bool isSidechain = false;
        std::optional<TokenCounts> usage;
    };

    // Walks the line's fields once, in the order they stand.
    static bool readLine(ondemand::object& object, Line& line) {
        // On-demand fields are read once, in document order, so every key is matched in a single
        // pass. A field whose key or value cannot be read drops the whole line.
        for (auto field : object) {
            ondemand::raw_json_string key;
            if (field.key().get(key) != SUCCESS)
                return false;
            ondemand::value value;
            if (field.value().get(value) != SUCCESS)
                return false;
            if (key == "type")
                line.type = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "timestamp")
                line.timestamp = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "requestId")
                line.requestId = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "sessionId")
                line.sessionId = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "customTitle")
                line.customTitle = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "summary")
                line.summary = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "isMeta")
                line.isMeta = JsonLineParser::isTrue(value);
            else if (key == "isSidechain")
                line.isSidechain = JsonLineParser::isTrue(value);
            else if (key == "origin")
                readOrigin(value, line);
            else if (key == "message" && !readMessage(value, line))
                return false;
        }
        return true;
    }

    static void readOrigin(ondemand::value value, Line& line) {
        ondemand::object origin;
        if (value.get_object().get(origin) != SUCCESS)
            return;
        for (auto field : origin) {
            ondemand::raw_json_string key;
            ondemand::value kind;
            if (field.key().get(key) != SUCCESS || field.value().get(kind) != SUCCESS)
                return;
            if (key == "kind")
                line.originKind = JsonLineParser::text(kind).value_or(std::string_view());
        }
    }

    // Content given as a string is a plain prompt. An array of blocks leaves prompt absent, so
    // such a user line never becomes a title.
    static bool readMessage(ondemand::value value, Line& line) {
        ondemand::object message;
        if (value.get_object().get(message) != SUCCESS)
            return true; // a message that is not an object carries nothing we use
        for (auto field : message) {
            ondemand::raw_json_string key;
            ondemand::value item;
            if (field.key().get(key) != SUCCESS || field.value().get(item) != SUCCESS)
                return false;
            if (key == "id") {
                line.messageId = JsonLineParser::text(item).value_or(std::string_view());
            } else if (key == "model") {
                line.model = JsonLineParser::text(item).value_or(std::string_view());
            } else if (key == "content") {
                ondemand::json_type type;
                if (item.type().get(type) == SUCCESS && type == ondemand::json_type::string)
                    line.prompt = JsonLineParser::text(item);
            } else if (key == "usage") {
                line.usage = readUsage(item);
            }
        }
        return true;
    }

    // Input and output are required; the cache fields count as input when present.
    static std::optional<TokenCounts> readUsage(ondemand::value value) {
        ondemand::object usage;
        if (value.get_object().get(usage) != SUCCESS)
            return std::nullopt;
        std::optional<qint64> input, output, cacheWrite, cacheRead;
        for (auto field : usage) {
            ondemand::raw_json_string key;
            ondemand::value item;
            if (field.key().get(key) != SUCCESS || field.value().get(item) != SUCCESS)
                return std::nullopt;
            if (key == "input_tokens")
                input = JsonLineParser::count(item);
            else if (key == "output_tokens")
                output = JsonLineParser::count(item);
            else if (key == "cache_creation_input_tokens")
                cacheWrite = JsonLineParser::count(item);
            else if (key == "cache_read_input_tokens")
                cacheRead = JsonLineParser::count(item);
        }
        if (!input || !output)
            return std::nullopt;
        TokenCounts tokens{*input, *output};
        tokens += TokenCounts{cacheWrite.value_or(0), 0};
        tokens += TokenCounts{cacheRead.value_or(0), 0};
        return tokens;
    }

    // An entry needs a parseable timestamp, since that gives the day it falls on.
    void count(const Line& line, const QString& session) {
        const std::optional<qint64> time = parseIsoTimeMs(line.timestamp);
        if (!time)
            return; // a day cannot be told: counted nowhere, like the common analysers do
        UsageEntry entry;
        entry.timeMs = *time;
        entry.tokens = *line.usage;
        entry.session = session;
        // "<synthetic>" marks notes Claude Code writes itself (API errors): no model in use. A
        // subagent's model (often a small one) is not the model the session works with.
        if (line.model != "<synthetic>" && !line.isSidechain)
            entry.model = QString::fromUtf8(line.model.data(), qsizetype(line.model.size()));
        // The key is "messageId:requestId", or the message id alone when there is no request id.
        // With the ledger set to keep the larger, repeated lines of one response collapse to their
        // largest figures. A line with no message id is added with no key.
        std::optional<std::uint64_t> key;
        if (!line.messageId.empty()) {
            std::string composite(line.messageId);
            if (!line.requestId.empty())
                composite.append(":").append(line.requestId);
            key = usageKey(composite);
        }
        ledger().add(entry, key);
    }

    // Called only while the session has no title at all.
    void takeFirstPrompt(const QString& session, std::string_view prompt) {
        const QString text = AgentReaders::oneLine(prompt);
        // Commands, tool output and notices Claude Code wraps in tags are not prompts.
        if (!text.isEmpty() && !text.startsWith(QLatin1Char('<')))
            ledger().setTitle(session, text, firstPrompt, true);
    }

    JsonLineParser m_parser;
};

// Read from sessions/<pid>.json. An empty sessionId means the file belonged to another process or
// named no session, and the caller then tries the next folder.
struct RunningSession {
    QString sessionId;
    std::optional<QString> userName; // a name the user gave the session
    bool busy = false;
};

// Folders are tried in their given order, and the first one whose file names a session wins.
std::optional<RunningSession> runningSession(const QStringList& configFolders, qint32 pid) {
    static JsonFileCache<RunningSession> cache(4);
    for (const QString& folder : configFolders) {
        const QString path =
            folder + QStringLiteral("/sessions/") + QString::number(pid) + QStringLiteral(".json");
        const std::optional<RunningSession> session = readJsonFile(cache, path, [pid](const Json& object) {
            RunningSession session;
            // A file left behind by an earlier process with the same number says nothing.
            const auto filePid = object.find("pid");
            // A file with no integer pid field is taken to belong to this process.
            if (filePid != object.end() && filePid->is_number_integer() && filePid->get<qint64>() != pid)
                return session;
            session.sessionId = jsonText(object, "sessionId").value_or(QString());
            if (jsonText(object, "nameSource") == QStringLiteral("user"))
                session.userName = nonEmpty(jsonText(object, "name"));
            // Busy only when status is exactly "busy"; any other or missing status reads as idle.
            session.busy = jsonText(object, "status") == QStringLiteral("busy");
            return session;
        });
        if (session && !session->sessionId.isEmpty())
            return session;
    }
    return std::nullopt;
}

} // namespace

// simplified() trims both ends and turns each run of white space, newlines included, into one
// space: "  fix\n\tthe  bug " becomes "fix the bug".
QString AgentReaders::oneLine(std::string_view text) {
    QString line = QString::fromUtf8(text.data(), qsizetype(text.size())).simplified();
    // A title is shown on one line; whatever a record holds, a few thousand characters do.
    if (line.size() > 4000)
        line.truncate(4000);
    return line;
}

// The source key is "claude", a newline, then the folders joined by newlines. probeClaudeCode
// builds its key the same way from the same folders.
UsageReading AgentReaders::readClaudeCodeUsage(const UsageQuery& query) {
    const QStringList folders = claudeConfigFolders();
    return usageSourceFor<ClaudeCodeUsage>(QStringLiteral("claude\n") + folders.join(QLatin1Char('\n')),
                                           folders)
        ->read(query);
}

// The session file is looked up only for a running agent with a known pid. It gives the query its
// running session and gives applyRecordedUsage whether that session is busy.
void AgentReaders::probeClaudeCode(AIAgentApp& agent, const ProbeContext& context) {
    const QStringList folders = claudeConfigFolders();
    const std::optional<RunningSession> running =
        agent.isRunning && agent.pid ? runningSession(folders, *agent.pid) : std::nullopt;
    UsageQuery query;
    query.now = context.now;
    if (running)
        query.runningSession = running->sessionId;
    const UsageReading reading =
        usageSourceFor<ClaudeCodeUsage>(QStringLiteral("claude\n") + folders.join(QLatin1Char('\n')), folders)
            ->read(query);
    // With no records, Claude Code's fixed profile fills the record. With notReady, the record
    // keeps whatever name and task it already had.
    switch (applyRecordedUsage(agent, reading, running && running->busy)) {
    case RecordedOutcome::noRecords:
        applyFixedProfile(agent, *fixedProfileFor(AgentReader::claudeCode));
        return;
    case RecordedOutcome::notReady:
        return;
    case RecordedOutcome::applied:
        break;
    }
    // The name is set only after recorded figures were applied. A session name the user gave then
    // takes the place of any task set before.
    agent.displayName = QStringLiteral("Claude Code");
    if (agent.isRunning && running && running->userName)
        agent.activity.currentTask = *running->userName;
}
