#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Programs started to outlive this one: in a session of their own, not our child once started
// (nothing to reap, nothing that ends them when we quit), reading nothing from us.
namespace DetachedProcess {

struct Launch {
    QString program; // absolute path
    QStringList arguments;
    QString workingDirectory;
    QString standardOutputPath;      // appended to, created (mode 0600) when missing
    QString standardErrorPath;       // likewise
    QProcessEnvironment environment; // all the program gets (start from the system's)
};

// The process id of the started program, or why it could not be started (one line).
struct StartResult {
    std::optional<qint64> processId;
    QString error;
};

// Starts the program with standard input from the null device. Reports a failure to start
// it (a missing program, working directory or log folder) instead of a process id.
StartResult start(const Launch& launch);

// The process is alive and still runs `program` (a process id reused by another program, or
// a process that has exited but was not reaped yet, does not count).
bool isRunning(qint64 processId, const QString& program);

} // namespace DetachedProcess
