#pragma once

#include <QString>

// Every reader an agent can reach: the readers of agents whose files are known, the fixed
// profiles, and the fallback for agents no reader knows.
enum class AgentReader {
    workBuddy,
    antigravity,
    qoder,
    codeBuddy,
    manus,
    claudeCode,
    trae,
    doubao,
    cline,
    stepFun,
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
    codex,
    chatGPT,
    openCode,
    geminiCli,
    fallback,
};

// The reader for an agent with this catalog name and bundle identifier: the first row of the
// selection table whose keys are found in them (compared in lower case), else the fallback.
// Most rows look at the bundle identifier alone; the Qoder, CodeBuddy, Manus and Claude Code
// rows also look at the name. Pure: the same inputs always give the same reader.
AgentReader selectReader(const QString& name, const QString& bundleId);

// The reader's name as the code spells it ("workBuddy"), for messages.
const char* agentReaderName(AgentReader reader);
