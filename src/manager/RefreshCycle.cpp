/*
 * Builds the next agent list off the main thread. It starts from a fresh list of installed agents
 * and copies over the previous cycle's activity, counted tokens and icon by name. Then it samples
 * process state, probes each agent and sorts the list. The copy has to come first, so the probes
 * update carried values instead of having them overwrite new ones.
 */
#include "manager/RefreshCycle.h"

#include "manager/AgentResolution.h"
#include "probes/AIAgentProber.h"

#include <algorithm>

namespace {

void carryOver(AIAgentApp& fresh, const AIAgentApp& previous) {
    // The state comes along with the rest; running detection sets it anew for every agent.
    fresh.activity = previous.activity;
    // countedTokens must travel with activity, because it describes the token totals inside
    // activity.
    fresh.countedTokens = previous.countedTokens;
    fresh.icon = previous.icon;
}

} // namespace

QList<AIAgentApp> runRefreshWorker(const Workspace& workspace, ApplicationIconCache& icons,
                                   const QHash<QString, AIAgentApp>& previousByName) {
    const RunningMap running = buildRunningMap(workspace.runningApplications());
    QList<AIAgentApp> fresh = defaultAgents(workspace, icons, running);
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
    // QHash::insert replaces, so if two agents share a name, the later one in the list is kept.
    for (const AIAgentApp& agent : agents)
        byName.insert(agent.name(), agent);
    return byName;
}

void sortAgents(QList<AIAgentApp>& agents) {
    // std::stable_sort keeps the order from defaultAgents when two agents have the same running
    // flag and sortOrder.
    std::stable_sort(agents.begin(), agents.end(), [](const AIAgentApp& a, const AIAgentApp& b) {
        if (a.isRunning != b.isRunning)
            return a.isRunning;
        return a.sortOrder < b.sortOrder;
    });
}
