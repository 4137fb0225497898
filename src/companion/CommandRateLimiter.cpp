#include "companion/CommandRateLimiter.h"

CommandRateLimiter::CommandRateLimiter(int limit, std::chrono::milliseconds window)
    : m_window(window), m_limit(limit) {
    m_admitted.reserve(limit);
}

bool CommandRateLimiter::admit(std::chrono::milliseconds now) {
    if (m_limit <= 0)
        return false;
    if (m_admitted.size() < m_limit) {
        m_admitted.append(now);
        return true;
    }
    // The oldest of the last `limit` admissions must have left the window.
    if (now - m_admitted[m_oldest] < m_window)
        return false;
    m_admitted[m_oldest] = now;
    m_oldest = (m_oldest + 1) % m_limit;
    return true;
}
