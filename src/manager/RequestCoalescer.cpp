/*
 * Suppresses repeats of a key within a sliding time window.
 */
#include "manager/RequestCoalescer.h"

RequestCoalescer::RequestCoalescer(std::chrono::milliseconds window) : m_window(window) {}

bool RequestCoalescer::admit(const QString& key, std::chrono::milliseconds now) {
    // Expired entries are dropped first, and age >= window counts as expired. With a 500 ms
    // window: admitted at 0, refused at 499, admitted again at 500. A refusal does not restart the
    // window.
    m_carriedOut.removeIf([&](const auto& entry) { return now - entry.value() >= m_window; });
    if (m_carriedOut.contains(key))
        return false;
    m_carriedOut.insert(key, now);
    return true;
}
