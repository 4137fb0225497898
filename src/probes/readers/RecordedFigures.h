#pragma once

#include "model/AIAgentApp.h"
#include "probes/RecordedUsage.h"

// How the readers of agents that record their own token usage (Claude Code, Codex, OpenCode,
// Gemini CLI) turn a reading into the record's figures: today and history from every entry,
// input and output of the session shown, its model and title, and the rate of the last ten
// seconds while the agent runs.
namespace AgentReaders {

enum class RecordedOutcome {
    applied,   // the figures are the records'
    notReady,  // the records are still being read; the record keeps the figures it came with
    noRecords, // the agent keeps no records here: its fixed profile applies
};

// `busy`: the agent says itself that it is at work (its session status), whatever the rate.
RecordedOutcome applyRecordedUsage(AIAgentApp& agent, const UsageReading& reading, bool busy = false);

// Today's count is the records' own. The first time an agent's figures come from its records,
// today's and the total count replace whatever the record held (counts of a fixed profile);
// after that the total grows by what the records gain, so records the agent deletes (old
// sessions cleaned up) do not take the total down. `countedTokens` remembers the records' sum
// for the next reading and, stored with the counts, across restarts.
void applyCountedTotals(AIAgentApp& agent, qint64 todayTokens, qint64 recordedTokens);

} // namespace AgentReaders
