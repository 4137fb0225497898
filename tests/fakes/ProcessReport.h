#pragma once

#include <QMap>
#include <QString>

#include <optional>

// Reading what test_process_report wrote into a log, and ending processes tests started
// detached (they are not our children, so there is nothing to wait on but their pid).

// The "key=value" lines of the last complete report in the file (one that reached "done").
std::optional<QMap<QString, QString>> readProcessReport(const QString& logPath);

// No process with this id runs any more (one that exited but was not reaped counts as gone).
bool processGone(qint64 processId);

// Sends SIGTERM, then SIGKILL after 10 s, and waits until the process is gone. False when it
// never went.
bool endProcess(qint64 processId);
