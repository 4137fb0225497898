/*
 * Reads Codex rollout files into a usage ledger and fills an agent record from them. CodexUsage
 * receives each rollout line from its JsonLinesUsage base. For each file index it keeps a Rollout
 * holding the last running total, the model and the session. Each token_count event becomes a
 * ledger entry holding what the total gained since that file's previous one. The entry is keyed by
 * the event's time and totals, so replays in other rollouts meet the same key. probeCodex reads
 * that usage, takes the session's title from the state database's newest thread when the ids
 * match, and falls back to the ChatGPT fixed profile when nothing is recorded.
 */
#include "probes/readers/AgentReaders.h"

#include "platform/unix/DirectoryListing.h"
#include "probes/JsonLineParser.h"
#include "probes/ProbeSteps.h"
#include "probes/readers/RecordedFigures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// Codex writes one JSON Lines rollout per session below sessions/YYYY/MM/DD/ of its home
// ($CODEX_HOME, else ~/.codex), and moves archived ones to archived_sessions/. After each
// response it appends a "token_count" event holding the session's running total; a response's
// tokens are what the total gained. The same total is sent again now and then (rate-limit
// refreshes): it adds nothing. A forked or resumed session starts with a replay of its
// parent's events, same times and totals: an event counts once across all rollouts, with the
// smaller of its gains (the original's; a replay that lacks earlier history gains more). Its
// state database names the sessions.

using namespace ProbeSteps;
using namespace simdjson;

namespace {

// An empty or relative $CODEX_HOME is ignored rather than resolved against the working folder.
QString codexHome() {
    const QString configured = qEnvironmentVariable("CODEX_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return agentPath("~/.codex");
}

// Codex's running totals: input counts cached input, output counts reasoning.
struct RunningTotal {
    qint64 input = 0;
    qint64 cachedInput = 0;
    qint64 output = 0;
    qint64 reasoning = 0;

    bool operator==(const RunningTotal& other) const = default;
    // True when any one field went down, as when a file's total starts over. tokenCount then
    // records the whole total as the gain instead of a negative difference: a last total of input
    // 900 followed by 300 records 300.
    bool fallsBelow(const RunningTotal& other) const {
        return input < other.input || cachedInput < other.cachedInput || output < other.output ||
               reasoning < other.reasoning;
    }
};

class CodexUsage final : public JsonLinesUsage {
public:
    explicit CodexUsage(const QString& home)
        : JsonLinesUsage(layout(home), UsageLedger::Duplicates::keepSmaller) {}

private:
    // One per file index. last stays absent until the file's first token total is taken, so that
    // first total counts in full.
    struct Rollout {
        std::optional<RunningTotal> last;
        QString model;
        QString session;
    };

    static JsonLinesFollower::Layout layout(const QString& home) {
        JsonLinesFollower::Layout layout;
        layout.roots = {home + QStringLiteral("/sessions"), home + QStringLiteral("/archived_sessions")};
        layout.maxDepth = 3; // sessions/YYYY/MM/DD
        layout.isRecordFile = [](const QString&, const QString& name) {
            return name.startsWith(QLatin1String("rollout-")) && name.endsWith(QLatin1String(".jsonl"));
        };
        return layout;
    }

    // Dropping every Rollout makes each file's next total count from nothing again and its session
    // be derived anew.
    void startOver() override { m_rollouts.clear(); }

    // The vector grows to reach any file index. The session is taken from the file name (the part
    // after "rollout-" and 19 characters of digits, T, colons or hyphens) only while no
    // session_meta id has set it. If the name does not match, the full path serves as the session.
    Rollout& rollout(int file) {
        if (static_cast<size_t>(file) >= m_rollouts.size())
            m_rollouts.resize(static_cast<size_t>(file) + 1);
        Rollout& rollout = m_rollouts[static_cast<size_t>(file)];
        if (rollout.session.isEmpty()) {
            // rollout-2026-03-09T22-29-50-<session id>.jsonl, until the session's first line says
            static const QRegularExpression stem(QStringLiteral("^rollout-[0-9T:-]{19}-(.+)\\.jsonl$"));
            const QRegularExpressionMatch match = stem.match(QFileInfo(follower().filePath(file)).fileName());
            rollout.session = match.hasMatch() ? match.captured(1) : follower().filePath(file);
        }
        return rollout;
    }

    // payload is handled as soon as its key is met, using the timestamp and type read so far. A
    // payload that comes before either of them sees it empty: its kind is not recognised, or its
    // token count has no time and is dropped.
    void line(int file, std::string_view text) override {
        ondemand::object object;
        if (m_parser.parse(text).get(object) != SUCCESS)
            return;
        std::string_view timestamp, type;
        for (auto field : object) {
            ondemand::raw_json_string key;
            ondemand::value value;
            if (field.key().get(key) != SUCCESS || field.value().get(value) != SUCCESS)
                return;
            if (key == "timestamp")
                timestamp = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "type")
                type = JsonLineParser::text(value).value_or(std::string_view());
            else if (key == "payload")
                payload(file, timestamp, type, value);
        }
    }

    void payload(int file, std::string_view timestamp, std::string_view type, ondemand::value value) {
        ondemand::object payload;
        if (value.get_object().get(payload) != SUCCESS)
            return;
        // event comes from the payload's own "type" field and steers the keys after it. "info",
        // "item" and "message" are used only when they come after that field.
        std::string_view event;
        for (auto field : payload) {
            ondemand::raw_json_string key;
            ondemand::value item;
            if (field.key().get(key) != SUCCESS || field.value().get(item) != SUCCESS)
                return;
            if (type == "session_meta" && key == "id") {
                if (const auto id = JsonLineParser::text(item); id && !id->empty())
                    rollout(file).session = QString::fromUtf8(id->data(), qsizetype(id->size()));
            } else if (type == "turn_context" && key == "model") {
                if (const auto model = JsonLineParser::text(item); model && !model->empty())
                    rollout(file).model = QString::fromUtf8(model->data(), qsizetype(model->size()));
            } else if (type == "event_msg" && key == "type") {
                event = JsonLineParser::text(item).value_or(std::string_view());
            } else if (event == "token_count" && key == "info") {
                tokenCount(file, timestamp, item);
            } else if (event == "item_completed" && key == "item") {
                userMessage(file, item);
            } else if (event == "user_message" && key == "message") {
                if (const auto message = JsonLineParser::text(item))
                    firstPrompt(file, *message);
            }
        }
    }

    // Example: a previous total of input 1000 and output 200, then one of 1500 and 260, adds an
    // entry of 500 and 60. The key joins the event's timestamp and all four totals. A replay in a
    // forked rollout, with the same time and total, therefore reaches the same key, and the ledger
    // keeps the smaller gain.
    void tokenCount(int file, std::string_view timestamp, ondemand::value info) {
        ondemand::object object;
        if (info.get_object().get(object) != SUCCESS)
            return; // "info": null comes with rate limits only
        std::optional<RunningTotal> total;
        for (auto field : object) {
            ondemand::raw_json_string key;
            ondemand::value item;
            if (field.key().get(key) != SUCCESS || field.value().get(item) != SUCCESS)
                return;
            if (key == "total_token_usage")
                total = runningTotal(item);
        }
        // An event without a total or a readable time returns before last is updated. The next
        // counted event's gain then includes its tokens.
        const std::optional<qint64> time = parseIsoTimeMs(timestamp);
        if (!total || !time)
            return;
        Rollout& current = rollout(file);
        if (current.last == total)
            return; // sent again, nothing new
        // Only input and output are reduced by the previous total, since the entry carries just
        // those two figures.
        RunningTotal gain = *total;
        if (current.last && !total->fallsBelow(*current.last)) {
            gain.input -= current.last->input;
            gain.output -= current.last->output;
        }
        current.last = total;

        UsageEntry entry;
        entry.timeMs = *time;
        entry.tokens = TokenCounts{gain.input, gain.output};
        entry.model = current.model;
        entry.session = current.session;
        const std::string key = std::string(timestamp) + ' ' + std::to_string(total->input) + ' ' +
                                std::to_string(total->cachedInput) + ' ' + std::to_string(total->output) +
                                ' ' + std::to_string(total->reasoning);
        ledger().add(entry, usageKey(key));
    }

    // The input and output keys must be present. A present key whose count cannot be read counts
    // as 0 rather than dropping the total.
    static std::optional<RunningTotal> runningTotal(ondemand::value value) {
        ondemand::object usage;
        if (value.get_object().get(usage) != SUCCESS)
            return std::nullopt;
        RunningTotal total;
        bool input = false, output = false;
        for (auto field : usage) {
            ondemand::raw_json_string key;
            ondemand::value item;
            if (field.key().get(key) != SUCCESS || field.value().get(item) != SUCCESS)
                return std::nullopt;
            if (key == "input_tokens") {
                total.input = JsonLineParser::count(item).value_or(0);
                input = true;
            } else if (key == "cached_input_tokens") {
                total.cachedInput = JsonLineParser::count(item).value_or(0);
            } else if (key == "output_tokens") {
                total.output = JsonLineParser::count(item).value_or(0);
                output = true;
            } else if (key == "reasoning_output_tokens") {
                total.reasoning = JsonLineParser::count(item).value_or(0);
            }
        }
        if (!input || !output)
            return std::nullopt;
        return total;
    }

    // Only the first content part with a text field is used, and the walk ends there; a part that
    // is not an object also ends it. The item's "type" has to come before its "content", since
    // isUserMessage is set only on meeting "type".
    void userMessage(int file, ondemand::value value) {
        ondemand::object item;
        if (value.get_object().get(item) != SUCCESS)
            return;
        bool isUserMessage = false;
        for (auto field : item) {
            ondemand::raw_json_string key;
            ondemand::value entry;
            if (field.key().get(key) != SUCCESS || field.value().get(entry) != SUCCESS)
                return;
            if (key == "type") {
                isUserMessage = JsonLineParser::text(entry) == std::optional<std::string_view>("UserMessage");
            } else if (key == "content" && isUserMessage) {
                ondemand::array parts;
                if (entry.get_array().get(parts) != SUCCESS)
                    return;
                for (auto part : parts) {
                    ondemand::object partObject;
                    if (part.get_object().get(partObject) != SUCCESS)
                        return;
                    ondemand::value text;
                    if (partObject.find_field_unordered("text").get(text) == SUCCESS) {
                        if (const auto prompt = JsonLineParser::text(text))
                            firstPrompt(file, *prompt);
                        return;
                    }
                }
            }
        }
    }

    // Rank 1, the weakest. It is skipped once the session has any title, so only the first usable
    // prompt names the session. Text starting with "<" is left out as not typed by the user.
    void firstPrompt(int file, std::string_view prompt) {
        const QString session = rollout(file).session;
        if (ledger().hasTitle(session))
            return;
        const QString text = AgentReaders::oneLine(prompt);
        if (!text.isEmpty() && !text.startsWith(QLatin1Char('<')))
            ledger().setTitle(session, text, 1, true);
    }

    JsonLineParser m_parser;
    std::vector<Rollout> m_rollouts;
};

// The newest thread of the state database (state_<n>.sqlite, the highest n): its id and title.
struct NewestThread {
    std::optional<SqliteRow> row;
    bool complete = true;
};

// File numbers compare as integers, so state_10 beats state_9. At most six digits keeps toInt in
// range. With no such file there is no thread.
std::optional<NewestThread> newestThread(const QString& home) {
    int newest = -1;
    if (const std::optional<DirectoryListing> listing = DirectoryListing::open(home)) {
        static const QRegularExpression name(QStringLiteral("^state_([0-9]{1,6})\\.sqlite$"));
        listing->forEachEntry([&newest](const char* entry) {
            const QRegularExpressionMatch match = name.match(QFile::decodeName(entry));
            if (match.hasMatch())
                newest = std::max(newest, match.captured(1).toInt());
        });
    }
    if (newest < 0)
        return std::nullopt;
    static DatabaseCache<NewestThread> cache(2);
    return queryDatabase(
        cache, home + QStringLiteral("/state_%1.sqlite").arg(newest), 0, [](const SqliteDatabase& database) {
            const SqliteQueryResult result =
                database.queryRow("SELECT id, title FROM threads ORDER BY updated_at DESC LIMIT 1;");
            return NewestThread{result.row, result.completed};
        });
}

// The key is "codex", a newline, then the home folder, for reading and probing alike.
std::shared_ptr<CodexUsage> codexUsage(const QString& home) {
    return usageSourceFor<CodexUsage>(QStringLiteral("codex\n") + home, home);
}

} // namespace

UsageReading AgentReaders::readCodexUsage(const UsageQuery& query) {
    return codexUsage(codexHome())->read(query);
}

// The thread's title replaces the session's title only when the newest thread's id equals the
// reading's session id. Otherwise the title from the rollouts stands.
void AgentReaders::probeCodex(AIAgentApp& agent, const ProbeContext& context) {
    const QString home = codexHome();
    UsageQuery query;
    query.now = context.now;
    UsageReading reading = codexUsage(home)->read(query);
    // The state database's title is the thread's name in Codex's own list.
    if (reading.session) {
        if (const std::optional<NewestThread> thread = newestThread(home); thread && thread->row) {
            const std::optional<QString> title = nonEmpty(thread->row->text(1));
            if (title && thread->row->text(0) == reading.session->id)
                reading.session->title = oneLine(title->toStdString());
        }
    }
    // notReady and applied both leave the record as applyRecordedUsage made it. No display name is
    // set here.
    switch (applyRecordedUsage(agent, reading)) {
    case RecordedOutcome::noRecords:
        applyFixedProfile(agent, *fixedProfileFor(AgentReader::chatGPT));
        return;
    case RecordedOutcome::notReady:
    case RecordedOutcome::applied:
        return;
    }
}
