#include "probes/ReaderSelection.h"

#include <array>

namespace {

// A row matches when the lower-cased bundle identifier contains one of `bundleKeys`, the
// lower-cased name contains one of `nameKeys`, or the lower-cased name is `exactName`.
struct SelectionRow {
    AgentReader reader;
    std::array<const char*, 3> bundleKeys;
    std::array<const char*, 1> nameKeys;
    const char* exactName;
};

// First match wins, so the order matters: "claude-code" before "claude", "codebuddy" before
// "codex", "codex" (the command-line agent, whose records are read) before the other OpenAI
// identifiers, the name rows before the bundle rows they would otherwise lose to.
constexpr SelectionRow selectionTable[] = {
    {AgentReader::workBuddy, {"workbuddy"}, {}, nullptr},
    {AgentReader::antigravity, {"antigravity"}, {}, nullptr},
    {AgentReader::qoder, {"qoder"}, {"qoder"}, nullptr},
    {AgentReader::codeBuddy, {"codebuddy"}, {"codebuddy"}, nullptr},
    {AgentReader::manus, {"manus"}, {"manus"}, nullptr},
    {AgentReader::claudeCode, {"claude-code"}, {}, "claudecode"},
    {AgentReader::trae, {"trae"}, {}, nullptr},
    {AgentReader::doubao, {"doubao"}, {}, nullptr},
    {AgentReader::cline, {"cline"}, {}, nullptr},
    {AgentReader::stepFun, {"stepfun"}, {}, nullptr},
    {AgentReader::imaCopilot, {"imamac", "imacopilot", "ima.copilot"}, {}, nullptr},
    {AgentReader::cursor, {"cursor"}, {}, nullptr},
    {AgentReader::windsurf, {"windsurf"}, {}, nullptr},
    {AgentReader::claude, {"claude"}, {}, nullptr},
    {AgentReader::kimi, {"kimi"}, {}, nullptr},
    {AgentReader::ollama, {"ollama"}, {}, nullptr},
    {AgentReader::lmStudio, {"lmstudio"}, {}, nullptr},
    {AgentReader::goose, {"goose"}, {}, nullptr},
    {AgentReader::quillory, {"quillory"}, {}, nullptr},
    {AgentReader::miniMax, {"minimax"}, {}, nullptr},
    {AgentReader::zCode, {"zcode"}, {}, nullptr},
    {AgentReader::codex, {"codex"}, {}, nullptr},
    {AgentReader::chatGPT, {"openai", "chatgpt"}, {}, nullptr},
    {AgentReader::openCode, {"opencode"}, {}, nullptr},
    {AgentReader::geminiCli, {"gemini-cli"}, {}, nullptr},
};

template <std::size_t N> bool containsAny(const QString& text, const std::array<const char*, N>& keys) {
    for (const char* key : keys) {
        if (key && text.contains(QLatin1String(key)))
            return true;
    }
    return false;
}

constexpr const char* readerNames[] = {
    "workBuddy", "antigravity", "qoder",    "codeBuddy",  "manus",    "claudeCode", "trae",
    "doubao",    "cline",       "stepFun",  "imaCopilot", "cursor",   "windsurf",   "claude",
    "kimi",      "ollama",      "lmStudio", "goose",      "quillory", "miniMax",    "zCode",
    "codex",     "chatGPT",     "openCode", "geminiCli",  "fallback",
};
static_assert(std::size(readerNames) == static_cast<std::size_t>(AgentReader::fallback) + 1);

} // namespace

AgentReader selectReader(const QString& name, const QString& bundleId) {
    const QString bundle = bundleId.toLower();
    const QString lowerName = name.toLower();
    for (const SelectionRow& row : selectionTable) {
        if (containsAny(bundle, row.bundleKeys) || containsAny(lowerName, row.nameKeys) ||
            (row.exactName && lowerName == QLatin1String(row.exactName)))
            return row.reader;
    }
    return AgentReader::fallback;
}

const char* agentReaderName(AgentReader reader) {
    return readerNames[static_cast<std::size_t>(reader)];
}
