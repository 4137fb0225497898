#pragma once

#include <QDateTime>

#include <functional>

// What the probes take from outside the agents' files: the current time and a random source.
struct ProbeContext {
    QDateTime now;
    // A uniformly drawn integer from `low` to `high`, both included.
    std::function<qint64(qint64 low, qint64 high)> randomBetween;

    // The system clock and a uniform generator.
    static ProbeContext system();
};
