#pragma once

#include "manager/ApplicationIconCache.h"
#include "model/AIAgentApp.h"
#include "platform/Workspace.h"

#include <QHash>
#include <QList>

// The background part of one refresh: a fresh list of the installed agents with the previous
// cycle's activity (task, model, token figures) and icon carried over by agent name, process
// facts sampled, each agent probed, and the list sorted. Touches only its own copies.
QList<AIAgentApp> runRefreshWorker(const Workspace& workspace, ApplicationIconCache& icons,
                                   const QHash<QString, AIAgentApp>& previousByName);

// The previous list keyed by agent name (names are unique in the catalog).
QHash<QString, AIAgentApp> snapshotByName(const QList<AIAgentApp>& agents);

// Running agents first, then by catalog position; stable for equal keys.
void sortAgents(QList<AIAgentApp>& agents);
