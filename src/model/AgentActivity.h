#pragma once

#include "model/AgentState.h"

#include <QString>

#include <optional>

// What an agent is doing and what it has spent, as the probes find it. The refresh cycle
// carries it from one cycle to the next, peers receive it, and a refreshed list is published
// only when some agent's activity (or visible identity) changed. A new activity figure is
// added here and nowhere else in the record.
struct AgentActivity {
    AgentState state = AgentState::stopped;
    std::optional<QString> currentTask; // the title of the task the agent works on
    std::optional<QString> modelName;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 todayTokens = 0;   // tokens used today
    qint64 historyTokens = 0; // tokens used in total
    qint64 tokensPerSec = 0;  // whole tokens per second

    bool operator==(const AgentActivity& other) const = default;
};
