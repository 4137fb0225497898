/*
 * Maps each agent state to its wire text, display title and icon name through one fixed table. The
 * lookup functions index that table directly by the enum value.
 */
#include "model/AgentState.h"

#include <array>

namespace {

struct StateText {
    AgentState state;
    const char* rawValue;
    const char* title; // UTF-8
    const char* iconName;
};

// Entries must stay in enum declaration order, because textsOf uses the enum's integer value as
// the index; a reordered or added state needs a matching entry here.
constexpr std::array<StateText, 4> stateTexts{{
    {AgentState::stopped, "stopped", "未启动", "circle.dashed"},
    {AgentState::idle, "idle", "空闲待命", "checkmark.circle.fill"},
    {AgentState::activeFocus, "activeFocus", "前台交互", "sparkles"},
    {AgentState::inferencing, "inferencing", "正在推理生成", "bolt.fill"},
}};

const StateText& textsOf(AgentState state) {
    return stateTexts[static_cast<size_t>(state)];
}

} // namespace

QString agentStateRawValue(AgentState state) {
    return QString::fromLatin1(textsOf(state).rawValue);
}

std::optional<AgentState> agentStateFromRawValue(QStringView raw) {
    // A linear, case-sensitive scan over the four entries: "Idle" or " idle" returns nullopt.
    for (const StateText& entry : stateTexts) {
        if (raw == QLatin1String(entry.rawValue))
            return entry.state;
    }
    return std::nullopt;
}

QString agentStateTitle(AgentState state) {
    return QString::fromUtf8(textsOf(state).title);
}

QString agentStateIconName(AgentState state) {
    return QString::fromLatin1(textsOf(state).iconName);
}
