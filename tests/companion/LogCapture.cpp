/*
 * Collects log lines through a sink function and counts them by prefix, with every access guarded
 * by one mutex.
 */
#include "LogCapture.h"

#include <QMutexLocker>

std::function<void(const QString&)> LogCapture::sink() {
    // The sink captures this, so the capture must outlive whoever holds the sink.
    return [this](const QString& line) {
        QMutexLocker lock(&m_mutex);
        m_lines.append(line);
    };
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

qsizetype LogCapture::count(const QString& prefix) const {
    QMutexLocker lock(&m_mutex);
    qsizetype found = 0;
    // An empty prefix matches every line.
    for (const QString& line : m_lines)
        found += line.startsWith(prefix) ? 1 : 0;
    return found;
}
