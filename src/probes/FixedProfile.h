#pragma once

#include <QtGlobal>

#include <optional>

// The figures shown for an agent whose files are not read: what it is called, which model it
// uses, what it works on and how many tokens that takes. Used only while the agent runs,
// except the names and the history floor.
struct FixedProfile {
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

enum class FixedProfileKind {
    codeBuddy,
    manus,
    claudeCode,
    imaCopilot,
    cursor,
    windsurf,
    claude,
    kimi,
    ollama,
    lmStudio,
    goose,
    quillory,
    miniMax,
    zCode,
    chatGPT,
    openCode,
};

const FixedProfile& fixedProfile(FixedProfileKind kind);
