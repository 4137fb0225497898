#include "probes/readers/AgentReaders.h"

#include "platform/Paths.h"
#include "probes/ProbeSteps.h"
#include "probes/readers/RecordedFigures.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <mutex>

// OpenCode keeps its sessions in an SQLite database (opencode.db in its data folder, in WAL
// mode, written while we read). Each session row holds its title and token sums; each
// assistant message row holds the tokens of one response with the time it was made, so the
// day split comes from the messages. A session's messages are read again only when its row
// changed, and only a bounded number of sessions per call.

using namespace ProbeSteps;

namespace {

// Sessions whose messages are read in one call at most; the rest wait for the next calls.
constexpr int sessionsPerCall = 200;
constexpr qsizetype maxSessions = 100000;
constexpr qsizetype maxMessagesPerSession = 100000;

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
            startOver();
            UsageReading reading;
            reading.ready = true;
            return reading;
        }
        if (stamp != m_stamp || !m_pending.isEmpty()) {
            if (const std::optional<SqliteDatabase> database = SqliteDatabase::open(m_path))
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
    void startOver() {
        if (m_whole)
            m_shown = std::move(m_ledger);
        m_ledger = std::make_unique<UsageLedger>(UsageLedger::Duplicates::keepLarger);
        m_whole = false;
        m_seen.clear();
        m_pending.clear();
        m_stamp.reset();
    }

    void update(const SqliteDatabase& database, const DatabaseStamp& stamp) {
        if (stamp != m_stamp) {
            QHash<QString, QString> sessions; // id -> what its row says of its tokens
            QString newest;
            qint64 newestUpdate = 0;
            const bool listed = database.forEachRow(
                "SELECT id, time_updated, title, tokens_input, tokens_output, tokens_reasoning, "
                "tokens_cache_read, tokens_cache_write FROM session;",
                std::nullopt, maxSessions, [&](const SqliteRow& row) {
                    const QString id = row.text(0).value_or(QString());
                    if (id.isEmpty())
                        return;
                    QString signature;
                    for (int column = 1; column <= 7; ++column) {
                        if (column != 2)
                            signature += QString::number(row.integer(column)) + QLatin1Char(' ');
                    }
                    sessions.insert(id, signature);
                    if (row.integer(1) >= newestUpdate) {
                        newestUpdate = row.integer(1);
                        newest = id;
                    }
                    m_titles.insert(id, AgentReaders::oneLine(row.text(2).value_or(QString()).toStdString()));
                });
            // A lock or a changed schema: try again next time. Without a message table the
            // sessions' tokens cannot be told by day: not the records this reader knows.
            m_listingFailed = !listed || !database.forEachRow("SELECT id, data FROM message LIMIT 0;",
                                                              std::nullopt, 1, [](const SqliteRow&) {});
            if (m_listingFailed)
                return;
            // A session that is gone takes its messages along: count everything anew.
            for (auto it = m_seen.constBegin(); it != m_seen.constEnd(); ++it) {
                if (!sessions.contains(it.key())) {
                    startOver();
                    break;
                }
            }
            for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
                if (m_seen.value(it.key()) != it.value() && !m_pending.contains(it.key()))
                    m_pending.append(it.key());
            }
            m_seen = sessions;
            m_newestSession = newest;
            // A database changed within the last second may change again unseen by its stamp.
            m_stamp = stamp.changedRecently() ? std::nullopt : std::optional(stamp);
        }
        for (int read = 0; read < sessionsPerCall && !m_pending.isEmpty(); ++read) {
            const QString session = m_pending.takeFirst();
            // Messages that cannot be read to their end (a damaged page, a value too large)
            // are passed over until the database changes again; the other sessions still
            // count, and the reading comes to an end.
            if (!readMessages(database, session))
                m_seen.remove(session);
            m_ledger->setTitle(session, m_titles.value(session), 3, false);
        }
        if (m_pending.isEmpty()) {
            m_whole = true;
            m_shown.reset();
        }
    }

    bool readMessages(const SqliteDatabase& database, const QString& session) {
        return database.forEachRow(
            "SELECT id, data FROM message WHERE session_id = ? AND length(data) <= 1048576;", session,
            maxMessagesPerSession, [&](const SqliteRow& row) {
                const std::optional<QString> id = row.text(0);
                const std::optional<QString> data = row.text(1);
                if (!id || !data)
                    return;
                withJsonObject(data->toUtf8(), [&](const Json& message) {
                    if (jsonText(message, "role") != QStringLiteral("assistant"))
                        return;
                    const auto tokens = message.find("tokens");
                    const auto time = message.find("time");
                    if (tokens == message.end() || !tokens->is_object() || time == message.end() ||
                        !time->is_object())
                        return;
                    const auto created = time->find("created");
                    if (created == time->end() || !created->is_number())
                        return;
                    const auto number = [](const Json& object, const char* key) -> qint64 {
                        const auto value = object.find(key);
                        if (value == object.end() || !value->is_number() || value->get<double>() <= 0)
                            return 0;
                        return value->is_number_integer() ? value->get<qint64>()
                                                          : static_cast<qint64>(value->get<double>());
                    };
                    TokenCounts counts{number(*tokens, "input"), number(*tokens, "output")};
                    counts += TokenCounts{0, number(*tokens, "reasoning")};
                    if (const auto cache = tokens->find("cache");
                        cache != tokens->end() && cache->is_object())
                        counts += TokenCounts{number(*cache, "read") + number(*cache, "write"), 0};
                    UsageEntry entry;
                    entry.timeMs = created->is_number_integer() ? created->get<qint64>()
                                                                : static_cast<qint64>(created->get<double>());
                    entry.tokens = counts;
                    entry.model = jsonText(message, "modelID").value_or(QString());
                    entry.session = session;
                    m_ledger->add(entry, usageKey(id->toStdString()));
                });
            });
    }

    std::mutex m_mutex;
    QString m_path;
    std::optional<DatabaseStamp> m_stamp;
    std::unique_ptr<UsageLedger> m_ledger =
        std::make_unique<UsageLedger>(UsageLedger::Duplicates::keepLarger);
    std::unique_ptr<UsageLedger> m_shown;
    bool m_whole = false;
    bool m_listingFailed = false;
    QHash<QString, QString> m_seen; // session id -> its row's token columns as last listed
    QHash<QString, QString> m_titles;
    QStringList m_pending;
    QString m_newestSession;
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
