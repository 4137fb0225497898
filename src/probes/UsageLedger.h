#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

// Tokens spent, as the figures show them: input counts every prompt token (cache writes and
// cache reads included), output every generated token (reasoning included).
struct TokenCounts {
    qint64 input = 0;
    qint64 output = 0;

    qint64 total() const;
    TokenCounts& operator+=(const TokenCounts& other);
    TokenCounts& operator-=(const TokenCounts& other);
    bool operator==(const TokenCounts& other) const = default;
};

// The tokens of one local calendar day.
struct DailyTokens {
    QDate day;
    TokenCounts tokens;
    bool operator==(const DailyTokens& other) const = default;
};

// One session as its entries tell it.
struct SessionUsage {
    QString id;
    QString title; // empty when the session has none yet
    QString model; // the model of its newest entry
    TokenCounts tokens;
    qint64 newestMs = 0; // time of its newest entry
};

// One response (or one step of one) as an agent recorded it.
struct UsageEntry {
    qint64 timeMs = 0; // when the tokens were spent, milliseconds since the epoch (UTC)
    TokenCounts tokens;
    QString model;
    QString session;
};

// The usage found in an agent's records, kept so that each new entry costs a few map
// operations: totals per quarter hour (local days are made of whole quarter hours in every
// time zone, so the day split is exact whatever the zone is when asked), per session, in all,
// and the output of the last minute for the rate.
//
// Agents write the same response more than once (streaming snapshots, history copied into
// resumed or forked sessions). An entry with a key counts once: of several entries with one
// key the ledger keeps the larger or the smaller, as its policy says; entries without a key
// always count. Equal copies settle on the earliest, so the result is the same whatever the
// order the records are read in.
class UsageLedger {
public:
    enum class Duplicates {
        keepLarger,  // copies grow towards the final figure: the largest is the true one
        keepSmaller, // a copy may carry more than the original (a replay that lacks history)
    };

    explicit UsageLedger(Duplicates policy);

    void add(const UsageEntry& entry, std::optional<std::uint64_t> key);

    // A title for a session. Ranks order where titles come from (a name the user gave beats one
    // generated, which beats the first prompt); a title replaces one of a lower rank, and one
    // of the same rank unless that rank keeps its first title (`keepFirst`).
    void setTitle(const QString& session, const QString& title, int rank, bool keepFirst);

    bool hasTitle(const QString& session) const;

    TokenCounts total() const { return m_total; }
    // Tokens of entries from `fromMs` (included) to `toMs` (excluded), both on quarter hours.
    TokenCounts between(qint64 fromMs, qint64 toMs) const;
    // Every day with tokens, oldest first, in the time zone in force now.
    QList<DailyTokens> days() const;
    // Output of entries from `fromMs` on (only the last minute of entries is remembered).
    qint64 outputSince(qint64 fromMs) const;

    std::optional<SessionUsage> session(const QString& id) const;
    // The session of the newest entry.
    std::optional<SessionUsage> newestSession() const;
    bool isEmpty() const { return m_entryCount == 0; }
    qint64 entryCount() const { return m_entryCount; }

private:
    struct Kept {
        qint64 timeMs;
        TokenCounts tokens;
        std::uint32_t session;
        std::uint32_t model;
    };
    struct Session {
        QString id;
        QString title;
        int titleRank = 0;
        TokenCounts tokens;
        qint64 newestMs = 0;
        std::uint32_t newestModel = 0;
    };

    bool preferred(const Kept& candidate, const Kept& current) const;
    void count(const Kept& kept, qint64 sign);
    std::uint32_t sessionIndex(const QString& id);
    std::uint32_t modelIndex(const QString& model);
    SessionUsage describe(const Session& session) const;

    Duplicates m_policy;
    std::unordered_map<std::uint64_t, Kept> m_keyed;
    std::map<qint64, TokenCounts> m_quarters; // by quarter hour since the epoch
    TokenCounts m_total;
    qint64 m_entryCount = 0;
    std::vector<Session> m_sessions;
    QHash<QString, std::uint32_t> m_sessionByName;
    QStringList m_models;
    QHash<QString, std::uint32_t> m_modelByName;
    std::optional<std::uint32_t> m_newestSession;
    qint64 m_newestMs = 0;
    std::deque<std::pair<qint64, qint64>> m_recentOutput; // (time, output added or taken back)
};

// A 64-bit key from text: entries whose keys are equal are the same response.
std::uint64_t usageKey(std::string_view text);
