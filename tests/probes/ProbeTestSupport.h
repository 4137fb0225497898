#pragma once

#include "model/AIAgentApp.h"
#include "probes/ProbeContext.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// A record as the refresh cycle hands it to the probe: running agents arrive as
// "activeFocus", stopped ones as "stopped" with no CPU.
AIAgentApp makeAgent(const QString& name, const QString& bundleId, bool running, double cpuPercent = 0);

// A fixed clock; the random draw gives `low + draw` (clamped to `high`).
ProbeContext contextAt(const QDateTime& now, qint64 draw = 0);

// AIAgentProber::probe, on a thread of its own. A probe that has not come back after a generous
// while never will (it waits on something endless): the test process ends there with a message,
// since such a thread cannot be stopped.
void probeOrGiveUp(AIAgentApp& agent, const ProbeContext& context);
// The same for any work; `what` names it in the message.
void runOrGiveUp(const char* what, const std::function<void()>& work);

// Creates (or extends) an SQLite database through the C API; fails the test on error.
void runSql(const QString& path, const QStringList& statements);

// Sets a file's or folder's modification time.
void setModified(const QString& path, const QDateTime& time);

// Every field a probe may write, for "nothing changed" comparisons.
struct ProbedFields {
    QString displayName;
    AgentActivity activity;

    static ProbedFields of(const AIAgentApp& agent);
    bool operator==(const ProbedFields& other) const = default;
};

char* toString(const ProbedFields& fields);
