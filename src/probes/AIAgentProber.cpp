/*
 * Chooses a reader for an agent from its name and bundle id, runs it to fill the agent's activity,
 * and then caps the current task and the model name to maxTextLength characters. Readers without
 * their own code use a fixed profile when one exists, else the fallback.
 */
#include "probes/AIAgentProber.h"

#include "probes/ReaderSelection.h"
#include "probes/readers/AgentReaders.h"

using namespace AgentReaders;

namespace {

void runReader(AgentReader reader, AIAgentApp& agent, const ProbeContext& context) {
    switch (reader) {
    case AgentReader::workBuddy:
        return probeWorkBuddy(agent, context);
    case AgentReader::antigravity:
        return probeAntigravity(agent, context);
    case AgentReader::qoder:
        return probeQoder(agent);
    case AgentReader::trae:
        return probeTrae(agent);
    case AgentReader::doubao:
        return probeDoubao(agent);
    case AgentReader::cline:
        return probeCline(agent);
    case AgentReader::stepFun:
        return probeStepFun(agent);
    case AgentReader::claudeCode:
        return probeClaudeCode(agent, context);
    case AgentReader::codex:
        return probeCodex(agent, context);
    case AgentReader::openCode:
        return probeOpenCode(agent, context);
    case AgentReader::geminiCli:
        return probeGeminiCli(agent, context);
    default:
        if (const FixedProfile* profile = fixedProfileFor(reader))
            return applyFixedProfile(agent, *profile);
        return applyFallback(agent);
    }
}

} // namespace

QString AIAgentProber::limitedText(const QString& text) {
    // A text of at most maxTextLength UTF-16 units has at most that many characters.
    if (text.size() <= maxTextLength)
        return text;
    // Counts characters, not UTF-16 units, stepping over a surrogate pair as one, so the cut never
    // splits a pair. Example: with a limit of 2, "a", one emoji, "b" (four units) keeps "a" and
    // the emoji, three units.
    qsizetype end = 0;
    for (qsizetype characters = 0; characters < maxTextLength && end < text.size(); ++characters) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

void AIAgentProber::probe(AIAgentApp& agent) {
    probe(agent, ProbeContext::system());
}

void AIAgentProber::probe(AIAgentApp& agent, const ProbeContext& context) {
    try {
        // Any exception a reader throws is swallowed here; the caps below still run on whatever it
        // set.
        runReader(selectReader(agent.name(), agent.bundleId()), agent, context);
    } catch (...) {
        // Nothing an agent's files hold may end a refresh; what was written stays written.
    }
    // Only texts that are set are cut; an unset one stays unset.
    for (std::optional<QString>* text : {&agent.activity.currentTask, &agent.activity.modelName}) {
        if (*text)
            **text = limitedText(**text);
    }
}
