#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// What an agent is doing, as the cards and the companion app show it.
enum class AgentState { stopped, idle, activeFocus, inferencing };

// The wire and storage text: "stopped", "idle", "activeFocus", "inferencing".
QString agentStateRawValue(AgentState state);
// The state whose raw value is exactly `raw` (letter case matters); none for any other text.
std::optional<AgentState> agentStateFromRawValue(QStringView raw);
// The user-visible title.
QString agentStateTitle(AgentState state);
// The symbol name the cards draw.
QString agentStateIconName(AgentState state);
