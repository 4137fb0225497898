/*
 * Aggregates token entries incrementally. add interns each session and model as an index, and a
 * keyed entry goes through m_keyed: a later copy that preferred() favours replaces the kept one by
 * counting the old copy out and the new one in. count moves every aggregate together: quarter-hour
 * buckets, the session, the grand total, the newest session and model, and a one-minute deque of
 * signed output. Query methods only read these aggregates.
 */
#include "probes/UsageLedger.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 quarterMs = 15 * 60 * 1000;
// The rate looks at the last ten seconds; a minute leaves room for entries that arrive late.
constexpr qint64 recentWindowMs = 60 * 1000;

// -1 ms gives quarter -1 rather than 0; 900000 ms gives quarter 1.
qint64 quarterOf(qint64 timeMs) {
    // Rounds down for times before the epoch too.
    return timeMs >= 0 ? timeMs / quarterMs : -((-timeMs + quarterMs - 1) / quarterMs);
}

qint64 saturated(qint64 a, qint64 b) {
    qint64 sum = 0;
    // On overflow a and b share a sign, so b's sign picks which limit to clamp to.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

qint64 TokenCounts::total() const {
    return saturated(input, output);
}

TokenCounts& TokenCounts::operator+=(const TokenCounts& other) {
    input = saturated(input, other.input);
    output = saturated(output, other.output);
    return *this;
}

TokenCounts& TokenCounts::operator-=(const TokenCounts& other) {
    input = saturated(input, -other.input);
    output = saturated(output, -other.output);
    return *this;
}

std::uint64_t usageKey(std::string_view text) {
    // FNV-1a, 64 bits: keys only need to tell responses apart, not resist an adversary; a
    // collision would merge two responses of one agent's own records.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

UsageLedger::UsageLedger(Duplicates policy) : m_policy(policy) {}

void UsageLedger::add(const UsageEntry& entry, std::optional<std::uint64_t> key) {
    const Kept kept{entry.timeMs, entry.tokens, sessionIndex(entry.session), modelIndex(entry.model)};
    if (key) {
        const auto [found, inserted] = m_keyed.try_emplace(*key, kept);
        // A duplicate key never raises m_entryCount. It either leaves the ledger unchanged or
        // swaps the kept copy.
        if (!inserted) {
            if (!preferred(kept, found->second))
                return;
            // Taking the old copy out before adding the new one shifts the quarters, the session
            // and the total by the difference.
            count(found->second, -1);
            found->second = kept;
            count(kept, 1);
            return;
        }
    }
    ++m_entryCount;
    count(kept, 1);
}

bool UsageLedger::preferred(const Kept& candidate, const Kept& current) const {
    const qint64 now = candidate.tokens.total();
    const qint64 before = current.tokens.total();
    if (now != before)
        return m_policy == Duplicates::keepLarger ? now > before : now < before;
    // Equal copies (a response copied into another session): the earliest, then the session
    // first in order, so that the result does not depend on the order files are read in.
    if (candidate.timeMs != current.timeMs)
        return candidate.timeMs < current.timeMs;
    // When time and session are both the same, neither copy wins, so the copy already kept stays.
    return m_sessions[candidate.session].id < m_sessions[current.session].id;
}

void UsageLedger::count(const Kept& kept, qint64 sign) {
    TokenCounts& quarter = m_quarters[quarterOf(kept.timeMs)];
    Session& session = m_sessions[kept.session];
    if (sign > 0) {
        quarter += kept.tokens;
        session.tokens += kept.tokens;
        m_total += kept.tokens;
    } else {
        quarter -= kept.tokens;
        session.tokens -= kept.tokens;
        m_total -= kept.tokens;
    }
    // Using >= lets a later-added entry with the same time become the newest. Removals never move
    // the newest marks back.
    if (sign > 0 && kept.timeMs >= session.newestMs) {
        session.newestMs = kept.timeMs;
        // Entries without a model (local error notes) do not hide the model in use.
        if (!m_models[kept.model].isEmpty())
            session.newestModel = kept.model;
    }
    if (sign > 0 && (!m_newestSession || kept.timeMs >= m_newestMs)) {
        m_newestMs = kept.timeMs;
        m_newestSession = kept.session;
    }
    // Only the last minute matters for the rate; older entries (a first read of old records)
    // are not remembered at all.
    if (kept.timeMs > m_newestMs - recentWindowMs) {
        m_recentOutput.emplace_back(kept.timeMs, sign * kept.tokens.output);
        // Only the front is trimmed, so older pairs may stay behind newer ones; outputSince
        // filters by time anyway.
        while (!m_recentOutput.empty() && m_recentOutput.front().first <= m_newestMs - recentWindowMs)
            m_recentOutput.pop_front();
    }
}

void UsageLedger::setTitle(const QString& session, const QString& title, int rank, bool keepFirst) {
    if (title.isEmpty())
        return;
    // A title can create a session that has no entries yet.
    Session& target = m_sessions[sessionIndex(session)];
    // A new session has rank 0 and no title, so its first title of rank 0 or above is taken even
    // with keepFirst.
    if (rank < target.titleRank || (rank == target.titleRank && keepFirst && !target.title.isEmpty()))
        return;
    target.title = title;
    target.titleRank = rank;
}

bool UsageLedger::hasTitle(const QString& session) const {
    const auto found = m_sessionByName.constFind(session);
    return found != m_sessionByName.constEnd() && !m_sessions[*found].title.isEmpty();
}

TokenCounts UsageLedger::between(qint64 fromMs, qint64 toMs) const {
    TokenCounts sum;
    // Sums whole quarters, from the one holding fromMs up to, but not including, the one holding
    // toMs.
    const auto end = m_quarters.lower_bound(quarterOf(toMs));
    for (auto it = m_quarters.lower_bound(quarterOf(fromMs)); it != end; ++it)
        sum += it->second;
    return sum;
}

QList<DailyTokens> UsageLedger::days() const {
    QList<DailyTokens> result;
    for (const auto& [quarter, tokens] : m_quarters) {
        // Buckets that replacements brought back to zero are skipped.
        if (tokens.input == 0 && tokens.output == 0)
            continue;
        // Each quarter is dated by its start in local time. Neighbouring quarters with the same
        // date merge into one day.
        const QDate day = QDateTime::fromMSecsSinceEpoch(quarter * quarterMs).date();
        if (result.isEmpty() || result.last().day != day)
            result.append({day, {}});
        result.last().tokens += tokens;
    }
    return result;
}

qint64 UsageLedger::outputSince(qint64 fromMs) const {
    qint64 sum = 0;
    for (const auto& [timeMs, output] : m_recentOutput) {
        if (timeMs >= fromMs)
            sum = saturated(sum, output);
    }
    // A taken-back entry may have been added before the window, so the signed sum can fall below
    // zero; it is clamped to zero.
    return std::max<qint64>(sum, 0);
}

std::optional<SessionUsage> UsageLedger::session(const QString& id) const {
    const auto found = m_sessionByName.constFind(id);
    if (found == m_sessionByName.constEnd())
        return std::nullopt;
    return describe(m_sessions[*found]);
}

std::optional<SessionUsage> UsageLedger::newestSession() const {
    if (!m_newestSession)
        return std::nullopt;
    return describe(m_sessions[*m_newestSession]);
}

SessionUsage UsageLedger::describe(const Session& session) const {
    return SessionUsage{session.id, session.title, m_models[session.newestModel], session.tokens,
                        session.newestMs};
}

std::uint32_t UsageLedger::sessionIndex(const QString& id) {
    const auto found = m_sessionByName.constFind(id);
    if (found != m_sessionByName.constEnd())
        return *found;
    const auto index = static_cast<std::uint32_t>(m_sessions.size());
    // A new session's newestModel is the empty model, so describe gives an empty model until an
    // entry with a model arrives.
    m_sessions.push_back(Session{id, {}, 0, {}, 0, modelIndex(QString())});
    m_sessionByName.insert(id, index);
    return index;
}

std::uint32_t UsageLedger::modelIndex(const QString& model) {
    const auto found = m_modelByName.constFind(model);
    if (found != m_modelByName.constEnd())
        return *found;
    const auto index = static_cast<std::uint32_t>(m_models.size());
    m_models.append(model);
    m_modelByName.insert(model, index);
    return index;
}
