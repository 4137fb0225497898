#include "manager/RefreshCycle.h"

#include "manager/AgentResolution.h"
#include "probes/AIAgentProber.h"

#include <algorithm>

namespace {

void carryOver(AIAgentApp& fresh, const AIAgentApp& previous) {
    fresh.currentTask = previous.currentTask;
    fresh.modelName = previous.modelName;
    fresh.inputTokens = previous.inputTokens;
    fresh.outputTokens = previous.outputTokens;
    fresh.todayTokens = previous.todayTokens;
    fresh.historyTokens = previous.historyTokens;
    fresh.tokensPerSec = previous.tokensPerSec;
    fresh.setIcon(previous.icon());
}

} // namespace

QList<AIAgentApp> runRefreshWorker(const Workspace& workspace,
                                   const QHash<QString, AIAgentApp>& previousByName) {
    const RunningMap running = buildRunningMap(workspace.runningApplications());
    QList<AIAgentApp> fresh = defaultAgents(workspace, running);
    for (AIAgentApp& agent : fresh) {
        if (const auto previous = previousByName.constFind(agent.name());
            previous != previousByName.constEnd())
            carryOver(agent, *previous);
    }
    for (AIAgentApp& agent : fresh) {
        detectRunning(workspace, agent, running);
        AIAgentProber::probe(agent);
    }
    sortAgents(fresh);
    return fresh;
}

QHash<QString, AIAgentApp> snapshotByName(const QList<AIAgentApp>& agents) {
    QHash<QString, AIAgentApp> byName;
    byName.reserve(agents.size());
    for (const AIAgentApp& agent : agents)
        byName.insert(agent.name(), agent);
    return byName;
}

void sortAgents(QList<AIAgentApp>& agents) {
    std::stable_sort(agents.begin(), agents.end(), [](const AIAgentApp& a, const AIAgentApp& b) {
        if (a.isRunning != b.isRunning)
            return a.isRunning;
        return a.sortOrder < b.sortOrder;
    });
}
