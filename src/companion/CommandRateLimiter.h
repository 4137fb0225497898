#pragma once

#include <QList>

#include <chrono>

// At most `limit` commands in any window of the given length: a command is admitted when
// fewer than `limit` were admitted within the window before it. Time is passed in (a steady
// clock's reading), so the rule is checked without waiting.
class CommandRateLimiter {
public:
    CommandRateLimiter(int limit, std::chrono::milliseconds window);

    // True when the command arriving at `now` is admitted (and counted); false when it is over
    // the limit. `now` never goes back.
    bool admit(std::chrono::milliseconds now);

private:
    std::chrono::milliseconds m_window;
    QList<std::chrono::milliseconds> m_admitted; // ring of the last `limit` admissions
    qsizetype m_oldest = 0;
    int m_limit;
};
