/*
 * Holds the fixed table of supported agents as UTF-8 C strings and turns it into a QList of
 * QString rows when first used. The function returns a reference to one function-local static
 * list. C++ guarantees that such a static is initialized once, even when several threads call at
 * the same time. Callers get the same list each time and never a copy they own. A row's index in
 * the table is its sortOrder, so the table order is part of the stored and compared data. New rows
 * go at the end so that earlier indices keep their values. Each row holds the internal name,
 * display text, bundle identifier and path, in the order AgentCatalogRow declares them.
 */
#include "model/AgentCatalog.h"

const QList<AgentCatalogRow>& supportedAgentCatalog() {
    // The lambda runs once, and its result initializes the static list.
    static const QList<AgentCatalogRow> catalog = [] {
        struct Row {
            const char* name;
            const char* display;
            const char* bundle;
            const char* path;
        };
        // UTF-8 literals; the table is built once, on first use.
        static constexpr Row rows[] = {
            {"TraeWork", "TraeWork", "cn.trae.solo.app", "/Applications/TRAE SOLO CN.app"},
            {"TraeCode", "TraeCode", "com.trae.app", "/Applications/Trae.app"},
            {"Trae CN", "Trae CN", "cn.trae.app", "/Applications/Trae CN.app"},
            {"Qoder", "Qoder", "com.qoder.app", "/Applications/Qoder.app"},
            {"QoderCN", "Qoder CN", "com.qodercn.app", "/Applications/Qoder CN.app"},
            {"CodeBuddy", "CodeBuddy", "com.tencent.codebuddy.mac", "/Applications/CodeBuddy.app"},
            {"Manus", "Manus", "ai.manus.app", "/Applications/Manus.app"},
            {"ClaudeCode", "Claude Code", "com.anthropic.claude-code", "/usr/local/bin/claude"},
            {"WorkBuddy", "WorkBuddy", "com.tencent.workbuddy.mac", "/Applications/WorkBuddy.app"},
            {"Antigravity", "Antigravity", "com.google.antigravity", "/Applications/Antigravity.app"},
            {"DoubaoWork", "豆包工作", "com.work.pc.doubao", "/Applications/DoubaoWork.app"},
            {"Cline", "Cline", "bot.cline.app", "/Applications/Cline.app"},
            {"StepFun", "阶跃 AI", "com.stepfun.desktop", "/Applications/阶跃AI.app"},
            {"MiniMax Code", "MiniMax Code", "com.minimax.agent.cn", "/Applications/MiniMax Code.app"},
            {"ChatGPT", "ChatGPT", "com.openai.chat", "/Applications/ChatGPT.app"},
            {"ImaCopilot", "ima.copilot", "com.tencent.imamac", "/Applications/ima.copilot.app"},
            {"Cursor", "Cursor", "com.todesktop.230313mzl4w4u92", "/Applications/Cursor.app"},
            {"Windsurf", "Windsurf", "com.codeium.windsurf", "/Applications/Windsurf.app"},
            {"Claude", "Claude", "com.anthropic.claudefordesktop", "/Applications/Claude.app"},
            {"Kimi", "Kimi", "com.moonshot.kimichat", "/Applications/Kimi.app"},
            {"Ollama", "Ollama", "com.electron.ollama", "/Applications/Ollama.app"},
            {"LM Studio", "LM Studio", "ai.elementlabs.lmstudio", "/Applications/LM Studio.app"},
            {"Goose", "Goose", "com.block.goose", "/Applications/Goose.app"},
            {"Quillory", "Quillory", "com.quillory.app", "/Applications/Quillory.app"},
            {"ZCode", "ZCode", "dev.zcode.app", "/Applications/ZCode.app"},
            {"OpenCode", "OpenCode", "ai.opencode.desktop", "/Applications/OpenCode.app"},
            // Added after the others so that their positions (sort orders) stay as they were.
            {"GeminiCLI", "Gemini CLI", "com.google.gemini-cli", "/usr/local/bin/gemini"},
        };
        QList<AgentCatalogRow> list;
        for (const Row& row : rows) {
            // fromUtf8 is needed because some display texts and paths contain non-ASCII
            // characters; Latin-1 conversion would garble them.
            list.append({QString::fromUtf8(row.name), QString::fromUtf8(row.display),
                         QString::fromUtf8(row.bundle), QString::fromUtf8(row.path)});
        }
        return list;
    }();
    return catalog;
}
