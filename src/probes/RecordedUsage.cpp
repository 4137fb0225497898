/*
 * Turns zoned ISO timestamps into epoch milliseconds, a usage ledger into a reading for one query,
 * and followed JSON Lines files into such a ledger. JsonLinesUsage::read lets the follower hand
 * new lines to the subclass's line() within the byte budget; when the follower starts over, a
 * fresh ledger replaces the current one, and the last whole ledger is kept in m_shown until a pass
 * completes. Each reading comes from whichever ledger is whole, or carries no figures before the
 * first whole pass.
 */
#include "probes/RecordedUsage.h"

namespace {

// Span behind recentOutput: entries of the last ten seconds before `now`.
constexpr qint64 rateWindowMs = 10 * 1000;

// Reads exactly `count` decimal digits starting at `at`; false when the text is too short or holds
// a non-digit.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day) {
    // January and February count as the end of the year before, so a leap day falls last;
    // 1970-01-01 gives era 4, year of era 369, day of year 306, day of era 135080, and 584388 +
    // 135080 - 719468 = 0.
    year -= month <= 2;
    // Rounds down for negative years, so each era starts on a multiple of 400.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::optional<qint64> parseIsoTimeMs(std::string_view text) {
    int year, month, day, hour, minute, second;
    // digits() checks its own bounds, and the size check precedes every direct index up to 18.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    size_t at = 19;
    qint64 millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // Fraction digits weigh 100, 10, 1 and then 0 ms: ".5" gives 500, ".123456" gives 123.
        int scale = 100;
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            millis += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    qint64 offsetMinutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offsetHours, offsetMins;
        // Accepts "+hh:mm" and "+hhmm"; "+05:30" gives 330 minutes, subtracted below to reach UTC.
        const bool colon = at + 3 < text.size() && text[at + 3] == ':';
        if (!digits(text, at + 1, 2, offsetHours) || !digits(text, at + (colon ? 4 : 3), 2, offsetMins))
            return std::nullopt;
        offsetMinutes = (offsetHours * 60 + offsetMins) * (text[at] == '-' ? -1 : 1);
        at += colon ? 6 : 5;
    } else {
        return std::nullopt; // a time without a zone could be anywhere's
    }
    // Anything after the zone makes the text invalid.
    if (at != text.size())
        return std::nullopt;
    const qint64 seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return seconds * 1000 + millis;
}

// startOfDay gives real midnights, so a day around a clock change spans 23 or 25 hours.
std::pair<qint64, qint64> localDaySpan(const QDateTime& now) {
    const QDate today = now.toLocalTime().date();
    return {today.startOfDay().toMSecsSinceEpoch(), today.addDays(1).startOfDay().toMSecsSinceEpoch()};
}

UsageReading readLedger(const UsageLedger& ledger, const UsageQuery& query) {
    UsageReading reading;
    reading.hasRecords = true;
    reading.ready = true;
    const auto [from, to] = localDaySpan(query.now);
    reading.today = ledger.between(from, to);
    reading.total = ledger.total();
    if (query.runningSession)
        reading.session = ledger.session(*query.runningSession);
    // Also the newest when the running session is not in the ledger.
    if (!reading.session)
        reading.session = ledger.newestSession();
    const qint64 nowMs = query.now.toMSecsSinceEpoch();
    reading.recentOutput = ledger.outputSince(nowMs - rateWindowMs);
    if (query.withDays)
        reading.days = ledger.days();
    return reading;
}

JsonLinesUsage::JsonLinesUsage(JsonLinesFollower::Layout layout, UsageLedger::Duplicates duplicates)
    : m_follower(std::move(layout)), m_duplicates(duplicates),
      m_ledger(std::make_unique<UsageLedger>(duplicates)) {}

UsageReading JsonLinesUsage::read(const UsageQuery& query) {
    std::lock_guard lock(m_mutex);
    const JsonLinesFollower::Pass pass = m_follower.follow(
        query.budgetBytes,
        [this] {
            // Keep showing the last whole figures until the new reading is whole.
            if (m_ledgerWhole)
                m_shown = std::move(m_ledger);
            // A start-over during a rebuild drops the partial ledger and keeps the older whole one
            // in m_shown.
            m_ledger = std::make_unique<UsageLedger>(m_duplicates);
            m_ledgerWhole = false;
            startOver();
        },
        [this](int file, std::string_view text) { line(file, text); });
    if (pass.complete) {
        m_ledgerWhole = true;
        m_shown.reset();
    }

    // Before the first complete pass both are null, so the reading has no figures and is not
    // ready.
    const UsageLedger* shown = m_ledgerWhole ? m_ledger.get() : m_shown.get();
    if (!shown) {
        UsageReading reading;
        reading.hasRecords = m_follower.hasFiles();
        return reading;
    }
    UsageReading reading = readLedger(*shown, query);
    // Entries already read keep hasRecords true after their files are gone.
    reading.hasRecords = m_follower.hasFiles() || !shown->isEmpty();
    return reading;
}
