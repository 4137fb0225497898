#pragma once

#include <QHash>
#include <QString>

#include <chrono>

// Repeated identical requests within a time window count once: the first is carried out,
// those that follow it within the window are not. Time is passed in (a steady clock's reading),
// so the rule is checked without waiting.
class RequestCoalescer {
public:
    explicit RequestCoalescer(std::chrono::milliseconds window);

    // True when the request `key` arriving at `now` is to be carried out; false when the same
    // request was carried out less than the window before. `now` never goes back.
    bool admit(const QString& key, std::chrono::milliseconds now);

private:
    std::chrono::milliseconds m_window;
    QHash<QString, std::chrono::milliseconds> m_carriedOut; // only requests still within the window
};
