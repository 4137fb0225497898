/*
 * Parses key=value reports from a log and polls /proc to decide whether a detached process has
 * ended, escalating signals until it has.
 */
#include "fakes/ProcessReport.h"

#include <QFile>
#include <QThread>

#include <csignal>

std::optional<QMap<QString, QString>> readProcessReport(const QString& logPath) {
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QMap<QString, QString>> complete;
    QMap<QString, QString> current;
    // Each "done" commits the collected fields and starts afresh, so lines after the last "done"
    // are dropped: "a=1\ndone\nb=2" gives {a: 1}.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line == "done") {
            complete = current;
            current.clear();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Skips lines with no '=' or an empty key; the value keeps any later '='.
        if (equals > 0)
            current.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return complete;
}

bool processGone(qint64 processId) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    // A missing or unreadable stat file means no such process.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state …": the name may hold spaces and parentheses, the state follows the last ")".
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // The state sits two bytes after the last ')'; Z (zombie) counts as gone.
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

bool endProcess(qint64 processId) {
    // A pid of 0 or less would make kill() target process groups, so it is treated as already
    // gone.
    if (processId <= 0)
        return true;
    for (const int signalNumber : {SIGTERM, SIGKILL}) {
        if (processGone(processId))
            return true;
        ::kill(static_cast<pid_t>(processId), signalNumber);
        // Up to 100 polls of 100 ms each, about 10 s per signal.
        for (int i = 0; i < 100 && !processGone(processId); ++i)
            QThread::msleep(100);
    }
    return processGone(processId);
}
