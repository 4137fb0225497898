#include "probes/AIAgentProber.h"

#include "probes/FixedProfile.h"
#include "probes/ProbeSteps.h"

// The readers of the agents whose files are known live in DatabaseReaders.cpp and
// FileReaders.cpp; this file picks the reader for an agent and holds the fixed profiles.

using ProbeSteps::applyRunningFigures;
using ProbeSteps::applyStoppedFigures;

void AIAgentProber::probe(AIAgentApp& agent) {
    probe(agent, ProbeContext::system());
}

void AIAgentProber::probe(AIAgentApp& agent, const ProbeContext& context) {
    try {
        select(agent, context);
    } catch (...) {
        // Nothing an agent's files hold may end a refresh; what was written stays written.
    }
}

void AIAgentProber::select(AIAgentApp& agent, const ProbeContext& context) {
    const QString bundle = agent.bundleId().toLower();
    const QString name = agent.name().toLower();
    const auto bundleHas = [&bundle](const char* key) { return bundle.contains(QLatin1String(key)); };
    const auto nameHas = [&name](const char* key) { return name.contains(QLatin1String(key)); };
    const auto profile = [&agent](FixedProfileKind kind) { applyFixedProfile(agent, fixedProfile(kind)); };

    // First match wins; only the Qoder, CodeBuddy, Manus and Claude Code rows look at the name.
    if (bundleHas("workbuddy"))
        probeWorkBuddy(agent, context);
    else if (bundleHas("antigravity"))
        probeAntigravity(agent, context);
    else if (bundleHas("qoder") || nameHas("qoder"))
        probeQoder(agent);
    else if (bundleHas("codebuddy") || nameHas("codebuddy"))
        profile(FixedProfileKind::codeBuddy);
    else if (bundleHas("manus") || nameHas("manus"))
        profile(FixedProfileKind::manus);
    else if (name == QLatin1String("claudecode") || bundleHas("claude-code"))
        profile(FixedProfileKind::claudeCode);
    else if (bundleHas("trae"))
        probeTrae(agent);
    else if (bundleHas("doubao"))
        probeDoubao(agent);
    else if (bundleHas("cline"))
        probeCline(agent);
    else if (bundleHas("stepfun"))
        probeStepFun(agent);
    else if (bundleHas("imamac") || bundleHas("imacopilot") || bundleHas("ima.copilot"))
        profile(FixedProfileKind::imaCopilot);
    else if (bundleHas("cursor"))
        profile(FixedProfileKind::cursor);
    else if (bundleHas("windsurf"))
        profile(FixedProfileKind::windsurf);
    else if (bundleHas("claude"))
        profile(FixedProfileKind::claude);
    else if (bundleHas("kimi"))
        profile(FixedProfileKind::kimi);
    else if (bundleHas("ollama"))
        profile(FixedProfileKind::ollama);
    else if (bundleHas("lmstudio"))
        profile(FixedProfileKind::lmStudio);
    else if (bundleHas("goose"))
        profile(FixedProfileKind::goose);
    else if (bundleHas("quillory"))
        profile(FixedProfileKind::quillory);
    else if (bundleHas("minimax"))
        profile(FixedProfileKind::miniMax);
    else if (bundleHas("zcode"))
        profile(FixedProfileKind::zCode);
    else if (bundleHas("codex") || bundleHas("openai") || bundleHas("chatgpt"))
        profile(FixedProfileKind::chatGPT);
    else if (bundleHas("opencode"))
        profile(FixedProfileKind::openCode);
    else
        applyFallback(agent);
}

void AIAgentProber::applyFallback(AIAgentApp& agent) {
    if (agent.isRunning) {
        agent.currentTask = QStringLiteral("后台运行待命");
        agent.state = AgentState::idle;
    } else {
        agent.state = AgentState::stopped;
        agent.currentTask.reset();
    }
}

void AIAgentProber::applyFixedProfile(AIAgentApp& agent, const FixedProfile& profile) {
    if (profile.displayName)
        agent.displayName = QString::fromUtf8(profile.displayName);
    agent.modelName = QString::fromUtf8(profile.modelName);
    if (agent.isRunning) {
        agent.currentTask = QString::fromUtf8(profile.task);
        applyRunningFigures(agent, profile.dayFloor(), profile.historyFloor, profile.inputTokens,
                            profile.outputTokens);
        const bool busy = agent.cpuPercent > 3.0;
        agent.state = busy ? AgentState::inferencing : AgentState::idle;
        if (profile.activeTokensPerSec)
            agent.tokensPerSec = busy ? *profile.activeTokensPerSec : 0;
    } else {
        applyStoppedFigures(agent, profile.historyFloor, profile.zeroRateWhenStopped);
    }
}
