#pragma once

#include "probes/JsonLinesFollower.h"
#include "probes/UsageLedger.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// What an agent's own usage records add up to, as the probes and the usage report use it.
struct UsageReading {
    bool hasRecords = false; // the agent keeps usage records where we look
    bool ready = false;      // they have been read to their end (the figures below are whole)
    TokenCounts today;       // entries of the local calendar day of `now`
    TokenCounts total;       // every entry
    // The session shown: the one the running process works in when known, else the newest.
    std::optional<SessionUsage> session;
    qint64 recentOutput = 0; // output of the entries of the last ten seconds
    QList<DailyTokens> days; // per local day, when asked for
};

struct UsageQuery {
    QDateTime now;
    std::optional<QString> runningSession; // the session of the running process, when known
    bool withDays = false;
    // Bytes of records read at most in this call; the rest is read by the next calls.
    qint64 budgetBytes = 64LL * 1024 * 1024;
};

// An ISO 8601 date and time with seconds, optional fraction and a zone ("Z" or an offset), as
// milliseconds since the epoch; none for anything else.
std::optional<qint64> parseIsoTimeMs(std::string_view text);

// The reading of a ledger at `query.now`.
UsageReading readLedger(const UsageLedger& ledger, const UsageQuery& query);

// Today's span, from local midnight to the next: [from, to) in milliseconds since the epoch.
std::pair<qint64, qint64> localDaySpan(const QDateTime& now);

// An agent whose usage records are JSON Lines files appended to below a few folders. A
// subclass turns one line into ledger entries and titles; this class follows the files and
// keeps the figures whole: while the records are read anew (a file was rewritten or removed)
// the figures of the last whole reading are shown. Safe to use from several threads.
class JsonLinesUsage {
public:
    JsonLinesUsage(JsonLinesFollower::Layout layout, UsageLedger::Duplicates duplicates);
    virtual ~JsonLinesUsage() = default;
    JsonLinesUsage(const JsonLinesUsage&) = delete;
    JsonLinesUsage& operator=(const JsonLinesUsage&) = delete;

    UsageReading read(const UsageQuery& query);

protected:
    // Every line of every file is read anew: drop what was kept per file.
    virtual void startOver() = 0;
    virtual void line(int file, std::string_view line) = 0;

    UsageLedger& ledger() { return *m_ledger; }
    const JsonLinesFollower& follower() const { return m_follower; }

private:
    std::mutex m_mutex;
    JsonLinesFollower m_follower;
    UsageLedger::Duplicates m_duplicates;
    std::unique_ptr<UsageLedger> m_ledger;
    std::unique_ptr<UsageLedger> m_shown; // the last whole ledger while a new one is built
    bool m_ledgerWhole = false;
};

// One source per set of folders, kept across calls (the last few only): each probe and the
// usage report find the same source, and tests that move HOME get a fresh one.
template <class Source, class... Args>
std::shared_ptr<Source> usageSourceFor(const QString& key, Args&&... args) {
    static std::mutex mutex;
    static std::vector<std::pair<QString, std::shared_ptr<Source>>> sources;
    std::lock_guard lock(mutex);
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        if (it->first == key) {
            auto source = it->second;
            sources.erase(it);
            sources.emplace(sources.begin(), key, source);
            return source;
        }
    }
    auto source = std::make_shared<Source>(std::forward<Args>(args)...);
    sources.emplace(sources.begin(), key, source);
    if (sources.size() > 2)
        sources.pop_back();
    return source;
}
