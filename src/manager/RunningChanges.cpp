/*
 * Compares two agent lists by id. It maps each running agent to its pid, then reports agents that
 * stopped and agents that started. A change of pid counts as a stop plus a start.
 */
#include "manager/RunningChanges.h"

#include <QHash>

#include <optional>

namespace {

// Running agents by id, with their process.
QHash<QString, std::optional<qint32>> runningById(const QList<AIAgentApp>& agents) {
    QHash<QString, std::optional<qint32>> running;
    for (const AIAgentApp& agent : agents) {
        if (agent.isRunning)
            running.insert(agent.id(), agent.pid);
    }
    return running;
}

} // namespace

QStringList runningChanges(const QList<AIAgentApp>& before, const QList<AIAgentApp>& after) {
    const auto wasRunning = runningById(before);
    const auto isRunning = runningById(after);
    QStringList lines;
    for (const AIAgentApp& agent : before) {
        const auto now = isRunning.constFind(agent.id());
        // optional comparison: an agent that runs in both lists with equal pids, or with no pid in
        // both, yields no line. An agent running with pid 10 and then 11 yields "stopped".
        if (agent.isRunning && (now == isRunning.constEnd() || *now != agent.pid))
            lines << QStringLiteral("%1 stopped").arg(agent.displayName);
    }
    for (const AIAgentApp& agent : after) {
        const auto then = wasRunning.constFind(agent.id());
        if (!agent.isRunning || (then != wasRunning.constEnd() && *then == agent.pid))
            continue;
        // An agent running with no known pid gets the shorter line without a process number.
        lines << (agent.pid ? QStringLiteral("%1 started (pid %2)").arg(agent.displayName).arg(*agent.pid)
                            : QStringLiteral("%1 started").arg(agent.displayName));
    }
    return lines;
}
