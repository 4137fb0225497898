/*
 * Gives each listed reader one constant row of names, task text and figures, found by a linear
 * search on the reader. applyFixedProfile copies a row onto an agent, and applyFallback covers
 * agents that have no row. A running agent gets the row's task, its figures and a busy or idle
 * state judged from CPU use; a stopped one gets only the row's history floor.
 */
#include "probes/readers/AgentReaders.h"

#include "probes/ProbeSteps.h"

#include <algorithm>
#include <iterator>

// The agents whose files are not read: one row of constants each, keyed by its reader.

using namespace ProbeSteps;

namespace {

using AgentReaders::FixedProfile;

// clang-format off
constexpr FixedProfile profiles[] = {
    // reader, display name, model, task, input, output, history floor, tokens/s when busy, zero when stopped
    {AgentReader::codeBuddy, "CodeBuddy", "Hunyuan-Code (腾讯混元)", "智能代码补全与研发助手", 14000, 7500, 64000, 82, false},
    {AgentReader::manus, "Manus", "Manus General Agent", "通用多步自主任务规划与执行", 24000, 12000, 125000, 90, false},
    {AgentReader::claudeCode, "Claude Code", "Claude 3.7 Sonnet (Thinking CLI)", "终端全自主编程与代码重构", 22000, 10000, 110000, 95, false},
    {AgentReader::imaCopilot, "ima.copilot", "腾讯混元 (ima 智能体)", "知识库问答与深度搜索", 15000, 4400, 78000, 72, true},
    {AgentReader::cursor, "Cursor", "Claude 3.5 Sonnet", "Cursor Agent 代码生成与实时审查", 38000, 17000, 310000, 92, false},
    {AgentReader::windsurf, "Windsurf", "Cascade (Flows)", "Cascade 多文件实时协同编码", 29000, 13000, 190000, 86, false},
    {AgentReader::claude, "Claude", "Claude 3.7 Sonnet (Thinking)", "深度推理与 Artifacts 实时交互", 24000, 14000, 165000, 80, false},
    {AgentReader::kimi, "Kimi", "Kimi k1.5 (Moonshot)", "超长上下文推理与深度全网检索", 20000, 8000, 95000, 70, false},
    {AgentReader::ollama, "Ollama", "Llama 3.3 / Qwen 2.5", "本地私有化大模型推理引擎", 10000, 5000, 85000, 65, false},
    {AgentReader::lmStudio, "LM Studio", "Local Model Studio", "本地多模型工作台与推理调度", 11000, 5000, 72000, std::nullopt, false},
    {AgentReader::goose, "Goose", "Goose Autonomous Agent", "自主多工具调用智能体执行", 9500, 4500, 45000, std::nullopt, false},
    {AgentReader::quillory, "Quillory", "Quillory Agent (Trae)", "AI 文章智能创作与自适应排版", 13000, 8000, 64000, std::nullopt, false},
    {AgentReader::miniMax, nullptr, "MiniMax-ABAB 6.5", "智能代码补全与专家问答", 9200, 3100, 98400, 95, true},
    {AgentReader::zCode, nullptr, "ZCode-Core", "本地代码分析与工程构建", 12000, 6500, 45000, std::nullopt, false},
    {AgentReader::chatGPT, nullptr, "GPT-4o mini", "对话问答与推理助手", 14000, 8000, 62000, std::nullopt, false},
    {AgentReader::openCode, nullptr, "DeepSeek-Coder", "智能终端调度助手", 5000, 3000, 15000, std::nullopt, false},
};
// clang-format on

} // namespace

// Returns null when the reader has no row, and the first match if a reader were listed twice.
// probeOpenCode dereferences the result unchecked, so its reader must stay in the table.
const FixedProfile* AgentReaders::fixedProfileFor(AgentReader reader) {
    const auto found =
        std::find_if(std::begin(profiles), std::end(profiles),
                     [reader](const FixedProfile& profile) { return profile.reader == reader; });
    // The pointer is into the static table, so it stays valid for the whole run.
    return found == std::end(profiles) ? nullptr : &*found;
}

void AgentReaders::applyFixedProfile(AIAgentApp& agent, const FixedProfile& profile) {
    AgentActivity& activity = agent.activity;
    // A null display name keeps the name the agent already has, as for the MiniMax, ZCode, ChatGPT
    // and OpenCode rows.
    if (profile.displayName)
        agent.displayName = QString::fromUtf8(profile.displayName);
    activity.modelName = QString::fromUtf8(profile.modelName);
    if (agent.isRunning) {
        activity.currentTask = QString::fromUtf8(profile.task);
        applyRunningFigures(agent, profile.dayFloor(), profile.historyFloor, profile.inputTokens,
                            profile.outputTokens);
        // Anything above 3 percent CPU counts as busy, so 2.5 percent gives idle and a rate of 0.
        const bool busy = agent.cpuPercent > 3.0;
        activity.state = busy ? AgentState::inferencing : AgentState::idle;
        // Rows without a rate, such as LM Studio's, leave tokensPerSec as it was; CodeBuddy shows
        // 82 when busy.
        if (profile.activeTokensPerSec)
            activity.tokensPerSec = busy ? *profile.activeTokensPerSec : 0;
    } else {
        // Only the ima.copilot and MiniMax rows ask for a zero rate when stopped.
        applyStoppedFigures(agent, profile.historyFloor, profile.zeroRateWhenStopped);
    }
}

// Sets no model or figures. A stopped agent has its task cleared, so no old label stays shown.
void AgentReaders::applyFallback(AIAgentApp& agent) {
    if (agent.isRunning) {
        agent.activity.currentTask = QStringLiteral("后台运行待命");
        agent.activity.state = AgentState::idle;
    } else {
        agent.activity.state = AgentState::stopped;
        agent.activity.currentTask.reset();
    }
}
