/*
 * Applies a usage reading taken from an agent's own records to its activity: totals through
 * applyCountedTotals, the shown session's tokens, model and title, and a rate from recent output.
 * countedTokens on the agent links the two functions across readings and decides whether totals
 * are replaced or grown.
 */
#include "probes/readers/RecordedFigures.h"

#include "probes/ProbeSteps.h"

#include <algorithm>

using namespace ProbeSteps;

namespace {

// recentOutput is divided by this to give tokens per second: 250 recent tokens give 25, and
// integer division drops remainders, so 9 give 0.
constexpr qint64 rateWindowSeconds = 10;

} // namespace

void AgentReaders::applyCountedTotals(AIAgentApp& agent, qint64 todayTokens, qint64 recordedTokens) {
    AgentActivity& activity = agent.activity;
    if (!agent.countedTokens) {
        activity.historyTokens = recordedTokens;
    } else {
        // Example: counted 1000, history 1500 and records now at 1200 give gained 200 and history
        // 1700; records falling to 800 give gained 0, so history stays 1500.
        const qint64 gained = std::max<qint64>(recordedTokens - *agent.countedTokens, 0);
        activity.historyTokens = saturatingAdd(activity.historyTokens, gained);
        raiseTo(activity.historyTokens, recordedTokens);
    }
    activity.todayTokens = todayTokens;
    agent.countedTokens = recordedTokens;
}

AgentReaders::RecordedOutcome AgentReaders::applyRecordedUsage(AIAgentApp& agent, const UsageReading& reading,
                                                               bool busy) {
    AgentActivity& activity = agent.activity;
    const bool counted = agent.countedTokens.has_value();
    // The noRecords check comes before readiness, so an agent never counted and without records
    // gets noRecords even while reading is not ready.
    if (!reading.hasRecords && !counted)
        return RecordedOutcome::noRecords;
    if (!reading.ready)
        return RecordedOutcome::notReady;

    // An agent whose figures were once its records' keeps real figures when the records are
    // gone: nothing today, the total as it was.
    applyCountedTotals(agent, reading.today.total(), reading.total.total());
    if (const std::optional<SessionUsage>& session = reading.session) {
        activity.inputTokens = session->tokens.input;
        activity.outputTokens = session->tokens.output;
        if (!session->model.isEmpty())
            activity.modelName = session->model;
    }
    if (agent.isRunning) {
        // The session's own title or first prompt; a running agent with neither shows none.
        activity.currentTask =
            reading.session ? nonEmpty(std::optional(reading.session->title)) : std::nullopt;
        const qint64 rate = reading.recentOutput / rateWindowSeconds;
        applyActivity(agent, busy || reading.recentOutput > 0, 0);
        // Written after applyActivity so the rate computed here is the value left on the activity.
        activity.tokensPerSec = rate;
    } else {
        activity.currentTask.reset();
        activity.tokensPerSec = 0;
    }
    return RecordedOutcome::applied;
}
