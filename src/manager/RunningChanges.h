#pragma once

#include "model/AIAgentApp.h"

#include <QList>
#include <QStringList>

// How the set of running agents changed from one published list to the next, as lines for a
// person watching the log: "<display name> stopped" for each agent that ran and no longer does
// (or now runs as another process), then "<display name> started (pid N)" for each that runs
// now and did not (or did as another process); each group in the order of its list.
QStringList runningChanges(const QList<AIAgentApp>& before, const QList<AIAgentApp>& after);
