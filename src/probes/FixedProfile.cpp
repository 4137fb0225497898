/*
 * Holds one constant row of figures for each FixedProfileKind and hands the rows out by kind. The
 * table has 16 rows, one per enumerator, and fixedProfile uses the enum value directly as the
 * index, so the row order must match the order the enum declares. The last four rows carry no
 * display name. Rows without a tokens-per-second figure never write one.
 */
#include "probes/FixedProfile.h"

#include <array>

namespace {

// One row per kind, in the order of FixedProfileKind.
constexpr std::array<FixedProfile, 16> profiles{{
    // display name, model, task, input, output, history floor, tokens/s when busy, zero when stopped
    {"CodeBuddy", "Hunyuan-Code (腾讯混元)", "智能代码补全与研发助手", 14000, 7500, 64000, 82, false},
    {"Manus", "Manus General Agent", "通用多步自主任务规划与执行", 24000, 12000, 125000, 90, false},
    {"Claude Code", "Claude 3.7 Sonnet (Thinking CLI)", "终端全自主编程与代码重构", 22000, 10000, 110000, 95,
     false},
    {"ima.copilot", "腾讯混元 (ima 智能体)", "知识库问答与深度搜索", 15000, 4400, 78000, 72, true},
    {"Cursor", "Claude 3.5 Sonnet", "Cursor Agent 代码生成与实时审查", 38000, 17000, 310000, 92, false},
    {"Windsurf", "Cascade (Flows)", "Cascade 多文件实时协同编码", 29000, 13000, 190000, 86, false},
    {"Claude", "Claude 3.7 Sonnet (Thinking)", "深度推理与 Artifacts 实时交互", 24000, 14000, 165000, 80,
     false},
    {"Kimi", "Kimi k1.5 (Moonshot)", "超长上下文推理与深度全网检索", 20000, 8000, 95000, 70, false},
    {"Ollama", "Llama 3.3 / Qwen 2.5", "本地私有化大模型推理引擎", 10000, 5000, 85000, 65, false},
    {"LM Studio", "Local Model Studio", "本地多模型工作台与推理调度", 11000, 5000, 72000, std::nullopt,
     false},
    {"Goose", "Goose Autonomous Agent", "自主多工具调用智能体执行", 9500, 4500, 45000, std::nullopt, false},
    {"Quillory", "Quillory Agent (Trae)", "AI 文章智能创作与自适应排版", 13000, 8000, 64000, std::nullopt,
     false},
    {nullptr, "MiniMax-ABAB 6.5", "智能代码补全与专家问答", 9200, 3100, 98400, 95, true},
    {nullptr, "ZCode-Core", "本地代码分析与工程构建", 12000, 6500, 45000, std::nullopt, false},
    {nullptr, "GPT-4o mini", "对话问答与推理助手", 14000, 8000, 62000, std::nullopt, false},
    {nullptr, "DeepSeek-Coder", "智能终端调度助手", 5000, 3000, 15000, std::nullopt, false},
}};

} // namespace

// The enum value is the index. For example, FixedProfileKind::kimi is the eighth enumerator (index
// 7) and gets the "Kimi" row. The reference points into namespace-scope storage and stays valid
// for the whole program.
const FixedProfile& fixedProfile(FixedProfileKind kind) {
    return profiles[static_cast<size_t>(kind)];
}
