#pragma once

#include "manager/ApplicationIconCache.h"
#include "model/AIAgentApp.h"
#include "model/AgentCatalog.h"
#include "platform/Workspace.h"

#include <QHash>
#include <QList>

#include <optional>

// Which catalog agents are installed (and where), and which run right now (and as which
// process). All decisions take the workspace, the running applications and the cache of
// application icons as arguments.

// Running applications by lower-cased bundle identifier; a later application with the same
// identifier replaces an earlier one, applications without one are left out.
using RunningMap = QHash<QString, RunningApplication>;
RunningMap buildRunningMap(const QList<RunningApplication>& applications);

// CPU figures shown for an agent: fixed by how it was found, not measured.
namespace AgentCpu {
constexpr double frontmostApplication = 6.5;
constexpr double backgroundApplication = 0.8;
constexpr double commandLineProcess = 2.5;
} // namespace AgentCpu

// The process name of the command-line agent, looked up by exact name.
inline const QString claudeProcessName = QStringLiteral("claude");

// The record for one catalog row when the agent is installed or running; nothing otherwise.
// Its icon is the installed application's (through `icons`), else the empty placeholder.
std::optional<AIAgentApp> resolveInstalledAgent(const Workspace& workspace, ApplicationIconCache& icons,
                                                const AgentCatalogRow& item, int idx,
                                                const RunningMap& runningMap = {});

// Every installed or running catalog agent, in catalog order, not running, with zero counts.
QList<AIAgentApp> defaultAgents(const Workspace& workspace, ApplicationIconCache& icons,
                                const RunningMap& runningMap);
// The same, asking the workspace for the running applications first.
QList<AIAgentApp> defaultAgents(const Workspace& workspace, ApplicationIconCache& icons);

// The agent's running instances right now, by the rules running detection uses: the
// applications under its identifiers (its own, then its name-specific ones), else, for the
// command-line agent, the process found by its name. Empty when it does not run.
QList<RunningApplication> runningInstances(const Workspace& workspace, const AIAgentApp& agent,
                                           const QList<RunningApplication>& running);

// Sets the process facts of one record: isRunning, pid, cpuPercent, state, and the running
// application's icon; an agent not found running also gets tokensPerSec 0.
void detectRunning(const Workspace& workspace, AIAgentApp& agent, const RunningMap& runningMap);
