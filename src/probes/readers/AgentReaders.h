#pragma once

#include "model/AIAgentApp.h"
#include "probes/ProbeContext.h"
#include "probes/ReaderSelection.h"
#include "probes/RecordedUsage.h"

#include <string_view>

// The readers, one file per agent family, named for the agent whose files it reads
// (WorkBuddyReader.cpp …); FixedProfiles.cpp holds the profiles of the agents whose files are
// not read, and the fallback. selectReader decides which one runs for an agent. Every reader
// writes its defaults first; a step that fails ends only itself, and the fields not yet
// written keep the values the record came with.
namespace AgentReaders {

void probeWorkBuddy(AIAgentApp& agent, const ProbeContext& context);
void probeAntigravity(AIAgentApp& agent, const ProbeContext& context);
void probeQoder(AIAgentApp& agent);
void probeTrae(AIAgentApp& agent);
void probeDoubao(AIAgentApp& agent);
void probeCline(AIAgentApp& agent);
void probeStepFun(AIAgentApp& agent);

// The command-line agents that record their own token usage: their records give the figures,
// and the fixed profile applies only where they keep none.
void probeClaudeCode(AIAgentApp& agent, const ProbeContext& context);
void probeCodex(AIAgentApp& agent, const ProbeContext& context);
void probeOpenCode(AIAgentApp& agent, const ProbeContext& context);
void probeGeminiCli(AIAgentApp& agent, const ProbeContext& context);

// What each of them has recorded, for the usage report.
UsageReading readClaudeCodeUsage(const UsageQuery& query);
UsageReading readCodexUsage(const UsageQuery& query);
UsageReading readOpenCodeUsage(const UsageQuery& query);
UsageReading readGeminiCliUsage(const UsageQuery& query);

// Text from a record as a one-line title: runs of white space become one space.
QString oneLine(std::string_view text);

// The figures shown for an agent whose files are not read: what it is called, which model it
// uses, what it works on and how many tokens that takes. Used only while the agent runs,
// except the names and the history floor.
struct FixedProfile {
    AgentReader reader;      // the reader whose profile this is
    const char* displayName; // UTF-8; null: the agent keeps its own display name
    const char* modelName;   // UTF-8
    const char* task;        // UTF-8, shown while running
    qint64 inputTokens;
    qint64 outputTokens;
    qint64 historyFloor;
    // Tokens per second while busy; none: the figure is never written.
    std::optional<qint64> activeTokensPerSec;
    // Also set tokens per second to 0 while the agent is not running.
    bool zeroRateWhenStopped;

    // Today's figure never shows less than one exchange's worth while the agent runs.
    qint64 dayFloor() const { return inputTokens + outputTokens; }
};

// The profile of a fixed-profile reader; null for a reader that reads files, and for the
// fallback.
const FixedProfile* fixedProfileFor(AgentReader reader);
void applyFixedProfile(AIAgentApp& agent, const FixedProfile& profile);

// For agents no reader knows: a running one waits in the background, a stopped one has no task.
void applyFallback(AIAgentApp& agent);

} // namespace AgentReaders
