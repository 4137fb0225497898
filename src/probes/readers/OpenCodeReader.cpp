#include "probes/readers/AgentReaders.h"

#include "platform/Paths.h"
#include "probes/JsonLineParser.h"
#include "probes/ProbeSteps.h"
#include "probes/readers/RecordedFigures.h"

#include <QHash>
#include <QSet>

#include <array>
#include <limits>
#include <mutex>

// OpenCode keeps its sessions in an SQLite database (opencode.db in its data folder, in WAL
// mode, written while we read). Each session row holds its title and token sums; each
// assistant message row holds the tokens of one response with the time it was made, so the
// day split comes from the messages. A session's messages are read again only when its row
// changed, only those that may have changed since the last reading, and only a bounded number
// of sessions per call. The row's sums say whether anything was missed.

using namespace ProbeSteps;

namespace {

// Sessions whose messages are read in one call at most; the rest wait for the next calls.
constexpr int sessionsPerCall = 200;
constexpr qsizetype maxSessions = 100000;
constexpr qsizetype maxMessagesPerSession = 100000;
// Messages over 1 MiB are passed over, but telling a message's length means loading it: such
// messages are loaded up to this size. A larger one fails its session's reading (passed over
// until the database changes).
constexpr SqliteLimits openCodeLimits{.maxValueLength = 16 * 1024 * 1024};

QString openCodeDatabase() {
    return Paths::applicationSupportDirectory() + QStringLiteral("/opencode/opencode.db");
}

class OpenCodeUsage {
public:
    explicit OpenCodeUsage(QString path) : m_path(std::move(path)) {}

    UsageReading read(const UsageQuery& query) {
        std::lock_guard lock(m_mutex);
        const std::optional<DatabaseStamp> stamp = SqliteDatabase::stamp(m_path);
        if (!stamp) {
            // No database: nothing recorded (whole, as far as it goes).
            m_database.reset();
            startOver();
            UsageReading reading;
            reading.ready = true;
            return reading;
        }
        if (stamp != m_stamp || !m_pending.isEmpty()) {
            if (const SqliteDatabase* database = connection(*stamp))
                update(*database, *stamp);
            else
                m_listingFailed = true;
        }
        const UsageLedger* shown = m_whole ? m_ledger.get() : m_shown.get();
        if (!shown) {
            // A database we cannot open or list sessions from (another schema, a lasting
            // lock) is not OpenCode's record of usage, as far as we can tell.
            UsageReading reading;
            reading.hasRecords = !m_listingFailed;
            return reading;
        }
        UsageQuery running = query;
        if (!m_newestSession.isEmpty())
            running.runningSession = m_newestSession;
        return readLedger(*shown, running);
    }

private:
    // The connection, kept open while the database file stays the same: opening one reads the
    // schema and the write-ahead log's index anew, which costs more than a whole refresh.
    const SqliteDatabase* connection(const DatabaseStamp& stamp) {
        if (!m_database || !m_databaseFile || !m_databaseFile->sameFile(stamp.database)) {
            m_database.reset();
            m_database = SqliteDatabase::open(m_path, openCodeLimits);
            m_databaseFile = stamp.database;
        }
        return m_database ? &*m_database : nullptr;
    }

    void startOver() {
        if (m_whole)
            m_shown = std::move(m_ledger);
        m_ledger = std::make_unique<UsageLedger>(UsageLedger::Duplicates::keepLarger);
        m_whole = false;
        m_seen.clear();
        m_newestUpdate = 0;
        m_pending.clear();
        m_pendingSet.clear();
        m_readFrom.clear();
        m_stamp.reset();
    }

    // What a session row says its messages add up to.
    static TokenCounts rowTokens(const SqliteRow& row) {
        TokenCounts tokens{row.integer(3), row.integer(4)};
        tokens += TokenCounts{row.integer(6), row.integer(5)};
        tokens += TokenCounts{row.integer(7), 0};
        return tokens;
    }

    void update(const SqliteDatabase& database, const DatabaseStamp& stamp) {
        if (stamp != m_stamp) {
            // A lock or a changed schema: try again next time.
            m_listingFailed = !refreshSessions(database);
            if (m_listingFailed)
                return;
            // A database changed within the last second may change again unseen by its stamp.
            m_stamp = stamp.changedRecently() ? std::nullopt : std::optional(stamp);
        }
        for (int read = 0; read < sessionsPerCall && !m_pending.isEmpty(); ++read) {
            const QString session = m_pending.takeFirst();
            m_pendingSet.remove(session);
            // Messages that cannot be read to their end (a damaged page, a value too large)
            // are passed over until the database changes again; the other sessions still
            // count, and the reading comes to an end.
            if (!readMessages(database, session)) {
                m_seen.remove(session);
                m_readFrom.remove(session);
            }
            m_ledger->setTitle(session, m_titles.value(session), 3, false);
        }
        if (m_pending.isEmpty()) {
            m_whole = true;
            m_shown.reset();
        }
    }

    // Brings what is known of the session rows up to date; sessions whose rows changed wait in
    // m_pending. Most changes of the database (the parts of a response being written) leave the
    // session table alone: its sums tell, and then no row is read. Otherwise the rows changed
    // since the newest one known are read, and all of them only when the sums still differ (a
    // session removed, a row changed with an older time).
    bool refreshSessions(const SqliteDatabase& database) {
        // Without a message table the sessions' tokens cannot be told by day: not the records
        // this reader knows.
        if (!database.forEachRow("SELECT id, data FROM message LIMIT 0;", {}, 1, [](const SqliteRow&) {}))
            return false;
        std::optional<TableSums> table;
        database.forEachRow("SELECT count(*), sum(time_updated), sum(tokens_input), sum(tokens_output), "
                            "sum(tokens_reasoning), sum(tokens_cache_read), sum(tokens_cache_write) FROM "
                            "session WHERE id <> '';",
                            {}, 1, [&table](const SqliteRow& row) {
                                table = TableSums{row.integer(0), {}};
                                for (size_t column = 0; column < table->sums.size(); ++column)
                                    table->sums[column] = quint64(row.integer(int(column) + 1));
                            });
        if (table && !m_seen.isEmpty()) {
            if (*table == seenSums())
                return true;
            const bool listed = database.forEachRow(
                "SELECT id, time_updated, title, tokens_input, tokens_output, tokens_reasoning, "
                "tokens_cache_read, tokens_cache_write FROM session WHERE time_updated >= ?;",
                {m_newestUpdate}, maxSessions, [this](const SqliteRow& row) { note(row); });
            if (listed && *table == seenSums())
                return true;
        }
        return listAllSessions(database);
    }

    bool listAllSessions(const SqliteDatabase& database) {
        std::vector<SqliteRow> rows;
        QSet<QString> present;
        const bool listed = database.forEachRow(
            "SELECT id, time_updated, title, tokens_input, tokens_output, tokens_reasoning, "
            "tokens_cache_read, tokens_cache_write FROM session;",
            {}, maxSessions, [&](const SqliteRow& row) {
                present.insert(row.text(0).value_or(QString()));
                rows.push_back(row);
            });
        if (!listed)
            return false;
        // A session that is gone takes its messages along: count everything anew.
        for (auto it = m_seen.constBegin(); it != m_seen.constEnd(); ++it) {
            if (!present.contains(it.key())) {
                startOver();
                break;
            }
        }
        for (const SqliteRow& row : rows)
            note(row);
        return true;
    }

    // One row of the session table: what it says, and whether its messages are to be read.
    void note(const SqliteRow& row) {
        const QString id = row.text(0).value_or(QString());
        if (id.isEmpty())
            return;
        const Signature signature{row.integer(1), row.integer(3), row.integer(4),
                                  row.integer(5), row.integer(6), row.integer(7)};
        if (signature[0] >= m_newestUpdate) {
            m_newestUpdate = signature[0];
            m_newestSession = id;
        }
        const auto seen = m_seen.find(id);
        if (seen != m_seen.end() && *seen == signature)
            return;
        if (seen != m_seen.end())
            *seen = signature;
        else
            m_seen.insert(id, signature);
        m_rowTokens.insert(id, rowTokens(row));
        m_titles.insert(id, AgentReaders::oneLine(row.utf8(2).value_or(std::string_view())));
        if (!m_pendingSet.contains(id)) {
            m_pending.append(id);
            m_pendingSet.insert(id);
        }
    }

    // The session table in brief: its rows, and the sums of their time_updated and token columns
    // (wrapping: only equality matters).
    struct TableSums {
        qint64 rows = 0;
        std::array<quint64, 6> sums{};
        bool operator==(const TableSums& other) const = default;
    };

    // The same of the session rows known.
    TableSums seenSums() const {
        TableSums known{m_seen.size(), {}};
        for (const Signature& signature : m_seen) {
            for (size_t column = 0; column < known.sums.size(); ++column)
                known.sums[column] += quint64(signature[column]);
        }
        return known;
    }

    // The messages of a session that may have changed since the last reading: those created
    // since the newest one read, or since the oldest response still in progress then (its
    // tokens come when it completes). All of them when the session was not read before, or when
    // what was counted does not come to its row's sums (a message with an older time than one
    // already read, tokens changed afterwards).
    bool readMessages(const SqliteDatabase& database, const QString& session) {
        const auto readFrom = m_readFrom.constFind(session);
        if (readFrom == m_readFrom.constEnd())
            return readMessagesFrom(database, session, std::numeric_limits<qint64>::min());
        if (!readMessagesFrom(database, session, *readFrom))
            return false;
        const std::optional<SessionUsage> counted = m_ledger->session(session);
        if ((counted ? counted->tokens : TokenCounts{}) == m_rowTokens.value(session))
            return true;
        return readMessagesFrom(database, session, std::numeric_limits<qint64>::min());
    }

    // Messages created at `fromMs` or later (OpenCode's index on session and creation time
    // finds them without visiting the older ones). One read again counts once, by its id.
    bool readMessagesFrom(const SqliteDatabase& database, const QString& session, qint64 fromMs) {
        qint64 newestCreated = std::numeric_limits<qint64>::min();
        std::optional<qint64> oldestOpen;
        const bool read = database.forEachRow(
            "SELECT id, data, time_created FROM message WHERE session_id = ? AND time_created >= ? AND "
            "length(data) <= 1048576;",
            {session, fromMs}, maxMessagesPerSession, [&](const SqliteRow& row) {
                const std::optional<std::string_view> id = row.utf8(0);
                const std::optional<std::string_view> data = row.utf8(1);
                if (!id || !data)
                    return;
                const qint64 createdAt = row.integer(2);
                newestCreated = std::max(newestCreated, createdAt);
                Message message;
                simdjson::ondemand::object object;
                if (m_parser.parse(*data).get(object) != simdjson::SUCCESS || !readMessage(object, message) ||
                    !message.assistant)
                    return;
                // A response still in progress gets its tokens when it completes.
                if (!message.completed)
                    oldestOpen = std::min(oldestOpen.value_or(createdAt), createdAt);
                if (!message.tokens || !message.created)
                    return;
                UsageEntry entry;
                entry.timeMs = *message.created;
                entry.tokens = *message.tokens;
                entry.model = QString::fromUtf8(message.model.data(), qsizetype(message.model.size()));
                entry.session = session;
                m_ledger->add(entry, usageKey(*id));
            });
        if (read && newestCreated != std::numeric_limits<qint64>::min())
            m_readFrom.insert(session, oldestOpen.value_or(std::max(newestCreated, fromMs)));
        return read;
    }

    // What a message's data (JSON) says of its tokens.
    struct Message {
        bool assistant = false;
        bool completed = false;
        std::optional<qint64> created;
        std::optional<TokenCounts> tokens; // input with cache reads and writes, output with reasoning
        std::string_view model;
    };

    static bool readMessage(simdjson::ondemand::object& object, Message& message) {
        using namespace simdjson;
        for (auto field : object) {
            ondemand::raw_json_string key;
            ondemand::value value;
            if (field.key().get(key) != SUCCESS || field.value().get(value) != SUCCESS)
                return false;
            if (key == "role") {
                message.assistant =
                    JsonLineParser::text(value) == std::optional<std::string_view>("assistant");
            } else if (key == "modelID") {
                message.model = JsonLineParser::text(value).value_or(std::string_view());
            } else if (key == "time") {
                ondemand::object time;
                if (value.get_object().get(time) != SUCCESS)
                    continue;
                for (auto entry : time) {
                    ondemand::raw_json_string name;
                    ondemand::value item;
                    if (entry.key().get(name) != SUCCESS || entry.value().get(item) != SUCCESS)
                        return false;
                    if (name == "created")
                        message.created = JsonLineParser::count(item);
                    else if (name == "completed")
                        message.completed = JsonLineParser::count(item).has_value();
                }
            } else if (key == "tokens") {
                message.tokens = tokens(value);
            }
        }
        return true;
    }

    // OpenCode's input leaves out cache reads and writes, its output leaves out reasoning.
    static std::optional<TokenCounts> tokens(simdjson::ondemand::value value) {
        using namespace simdjson;
        ondemand::object object;
        if (value.get_object().get(object) != SUCCESS)
            return std::nullopt;
        TokenCounts counts;
        for (auto field : object) {
            ondemand::raw_json_string key;
            ondemand::value item;
            if (field.key().get(key) != SUCCESS || field.value().get(item) != SUCCESS)
                return std::nullopt;
            if (key == "input" || key == "output" || key == "reasoning") {
                const qint64 number = JsonLineParser::count(item).value_or(0);
                counts += key == "input" ? TokenCounts{number, 0} : TokenCounts{0, number};
            } else if (key == "cache") {
                ondemand::object cache;
                if (item.get_object().get(cache) != SUCCESS)
                    continue;
                for (auto entry : cache) {
                    ondemand::raw_json_string name;
                    ondemand::value part;
                    if (entry.key().get(name) != SUCCESS || entry.value().get(part) != SUCCESS)
                        return std::nullopt;
                    if (name == "read" || name == "write")
                        counts += TokenCounts{JsonLineParser::count(part).value_or(0), 0};
                }
            }
        }
        return counts;
    }

    std::mutex m_mutex;
    JsonLineParser m_parser;
    QString m_path;
    std::optional<DatabaseStamp> m_stamp;
    std::optional<SqliteDatabase> m_database;
    std::optional<FileStamp> m_databaseFile; // the file m_database was opened on
    std::unique_ptr<UsageLedger> m_ledger =
        std::make_unique<UsageLedger>(UsageLedger::Duplicates::keepLarger);
    std::unique_ptr<UsageLedger> m_shown;
    bool m_whole = false;
    bool m_listingFailed = false;
    // A session row's time_updated and token columns: what tells that its messages changed.
    using Signature = std::array<qint64, 6>;
    QHash<QString, Signature> m_seen;        // session id -> its row as last listed
    QHash<QString, TokenCounts> m_rowTokens; // session id -> its row's token sums, as issue figures
    QHash<QString, QString> m_titles;
    QHash<QString, qint64> m_readFrom; // session id -> creation time its messages are read again from
    QStringList m_pending;
    QSet<QString> m_pendingSet;
    QString m_newestSession;
    qint64 m_newestUpdate = 0; // its row's time_updated
};

std::shared_ptr<OpenCodeUsage> openCodeUsage() {
    const QString path = openCodeDatabase();
    return usageSourceFor<OpenCodeUsage>(QStringLiteral("opencode\n") + path, path);
}

} // namespace

UsageReading AgentReaders::readOpenCodeUsage(const UsageQuery& query) {
    return openCodeUsage()->read(query);
}

void AgentReaders::probeOpenCode(AIAgentApp& agent, const ProbeContext& context) {
    UsageQuery query;
    query.now = context.now;
    switch (applyRecordedUsage(agent, openCodeUsage()->read(query))) {
    case RecordedOutcome::noRecords:
        applyFixedProfile(agent, *fixedProfileFor(AgentReader::openCode));
        return;
    case RecordedOutcome::notReady:
    case RecordedOutcome::applied:
        return;
    }
}
