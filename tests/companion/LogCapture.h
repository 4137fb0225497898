#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

// Collects log lines written from any thread, for a server under test.
class LogCapture {
public:
    std::function<void(const QString&)> sink();

    QStringList lines() const;
    // Lines that start with `prefix`.
    qsizetype count(const QString& prefix) const;
    bool contains(const QString& prefix) const { return count(prefix) > 0; }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
