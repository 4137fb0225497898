#include "ProbeTestSupport.h"
#include "fakes/TestHome.h"
#include "probes/AIAgentProber.h"

#include <QTest>

// Which reader an agent reaches, seen through what each reader writes first in an empty home:
// its default model (the WorkBuddy reader and the fallback write none).
class ProbeSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void selectsReader_data();
    void selectsReader();
    void fallbackForRunningAgentOnlyMarksItWaiting();
    void fallbackForStoppedAgentClearsTask();

private:
    TestHome m_home;
};

namespace {

const QString incomingModel = QStringLiteral("incoming model");
const QString fallbackTask = QStringLiteral("后台运行待命");

struct Reader {
    const char* model; // null: the model is left as it came
    AgentState state;  // for a running agent at 0 % CPU in an empty home
};

const Reader fallback{nullptr, AgentState::idle};
const Reader workBuddy{nullptr, AgentState::activeFocus};
const Reader antigravity{"Gemini 3.8 Flash (High)", AgentState::activeFocus};
const Reader qoder{"Qoder Auto", AgentState::idle};
const Reader trae{"DeepSeek-V4-Flash (Max)", AgentState::idle};
const Reader doubao{"豆包 2.1 Turbo", AgentState::idle};
const Reader cline{"Kimi-K3 (Cline)", AgentState::idle};
const Reader stepFun{"Step-2 Pro", AgentState::idle};
const Reader codeBuddy{"Hunyuan-Code (腾讯混元)", AgentState::idle};
const Reader manus{"Manus General Agent", AgentState::idle};
const Reader claudeCode{"Claude 3.7 Sonnet (Thinking CLI)", AgentState::idle};
const Reader imaCopilot{"腾讯混元 (ima 智能体)", AgentState::idle};
const Reader cursor{"Claude 3.5 Sonnet", AgentState::idle};
const Reader windsurf{"Cascade (Flows)", AgentState::idle};
const Reader claude{"Claude 3.7 Sonnet (Thinking)", AgentState::idle};
const Reader kimi{"Kimi k1.5 (Moonshot)", AgentState::idle};
const Reader ollama{"Llama 3.3 / Qwen 2.5", AgentState::idle};
const Reader lmStudio{"Local Model Studio", AgentState::idle};
const Reader goose{"Goose Autonomous Agent", AgentState::idle};
const Reader quillory{"Quillory Agent (Trae)", AgentState::idle};
const Reader miniMax{"MiniMax-ABAB 6.5", AgentState::idle};
const Reader zCode{"ZCode-Core", AgentState::idle};
const Reader chatGPT{"GPT-4o mini", AgentState::idle};
const Reader openCode{"DeepSeek-Coder", AgentState::idle};

void addRow(const char* tag, const char* name, const char* bundle, const Reader& reader) {
    QTest::newRow(tag) << QString::fromUtf8(name) << QString::fromUtf8(bundle)
                       << (reader.model ? QString::fromUtf8(reader.model) : incomingModel) << reader.state;
}

} // namespace

void ProbeSelectionTest::selectsReader_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bundleId");
    QTest::addColumn<QString>("expectedModel");
    QTest::addColumn<AgentState>("expectedState");

    // The catalog as shipped.
    addRow("TraeWork", "TraeWork", "cn.trae.solo.app", trae);
    addRow("TraeCode", "TraeCode", "com.trae.app", trae);
    addRow("Trae CN", "Trae CN", "cn.trae.app", trae);
    addRow("Qoder", "Qoder", "com.qoder.app", qoder);
    addRow("QoderCN", "QoderCN", "com.qodercn.app", qoder);
    addRow("CodeBuddy", "CodeBuddy", "com.tencent.codebuddy.mac", codeBuddy);
    addRow("Manus", "Manus", "ai.manus.app", manus);
    addRow("ClaudeCode", "ClaudeCode", "com.anthropic.claude-code", claudeCode);
    addRow("WorkBuddy", "WorkBuddy", "com.tencent.workbuddy.mac", workBuddy);
    addRow("Antigravity", "Antigravity", "com.google.antigravity", antigravity);
    addRow("DoubaoWork", "DoubaoWork", "com.work.pc.doubao", doubao);
    addRow("Cline", "Cline", "bot.cline.app", cline);
    addRow("StepFun", "StepFun", "com.stepfun.desktop", stepFun);
    addRow("MiniMax Code", "MiniMax Code", "com.minimax.agent.cn", miniMax);
    addRow("ChatGPT", "ChatGPT", "com.openai.chat", chatGPT);
    addRow("ImaCopilot", "ImaCopilot", "com.tencent.imamac", imaCopilot);
    addRow("Cursor (catalog id)", "Cursor", "com.todesktop.230313mzl4w4u92", fallback);
    addRow("Windsurf", "Windsurf", "com.codeium.windsurf", windsurf);
    addRow("Claude", "Claude", "com.anthropic.claudefordesktop", claude);
    addRow("Kimi", "Kimi", "com.moonshot.kimichat", kimi);
    addRow("Ollama", "Ollama", "com.electron.ollama", ollama);
    addRow("LM Studio", "LM Studio", "ai.elementlabs.lmstudio", lmStudio);
    addRow("Goose", "Goose", "com.block.goose", goose);
    addRow("Quillory", "Quillory", "com.quillory.app", quillory);
    addRow("ZCode", "ZCode", "dev.zcode.app", zCode);
    addRow("OpenCode", "OpenCode", "ai.opencode.desktop", openCode);

    // Order and the name tests.
    addRow("claude-code beats claude", "Helper", "com.anthropic.claude-code.helper", claudeCode);
    addRow("name claudecode beats bundle", "ClaudeCode", "com.anthropic.claudefordesktop", claudeCode);
    addRow("name containing claudecode is not equal", "MyClaudeCode", "com.anthropic.claudefordesktop",
           claude);
    addRow("CodeBuddy name, foreign bundle", "CodeBuddy", "com.example.editor", codeBuddy);
    addRow("codebuddy before codex", "Tool", "com.codebuddy.codex", codeBuddy);
    addRow("Cursor with cursor in bundle", "Cursor", "com.cursor.Cursor", cursor);
    addRow("ChatGPT as Codex", "ChatGPT", "com.openai.codex", chatGPT);
    addRow("chatgpt key", "Assistant", "org.example.chatgpt", chatGPT);
    addRow("workbuddy before antigravity", "X", "com.workbuddy.antigravity", workBuddy);
    addRow("qoder name before trae bundle", "Qoder", "com.trae.app", qoder);
    addRow("manus name containment", "MyManusAgent", "org.example.agent", manus);
    addRow("trae name alone is not enough", "Trae", "org.example.editor", fallback);
    addRow("cline name alone is not enough", "Cline", "org.example.editor", fallback);
    addRow("imacopilot key", "Assistant", "com.tencent.imacopilot", imaCopilot);
    addRow("ima.copilot key", "Assistant", "com.tencent.ima.copilot", imaCopilot);
    addRow("bundle compared in lower case", "Models", "COM.OLLAMA.DESKTOP", ollama);
    addRow("name compared in lower case", "QODER NIGHTLY", "org.example", qoder);
    addRow("nothing matches", "Unknown", "org.example.unknown", fallback);
}

void ProbeSelectionTest::selectsReader() {
    QFETCH(QString, name);
    QFETCH(QString, bundleId);
    QFETCH(QString, expectedModel);
    QFETCH(AgentState, expectedState);

    AIAgentApp agent = makeAgent(name, bundleId, true, 0);
    agent.modelName = incomingModel;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.modelName, expectedModel);
    QCOMPARE(agent.state, expectedState);
}

void ProbeSelectionTest::fallbackForRunningAgentOnlyMarksItWaiting() {
    AIAgentApp agent =
        makeAgent(QStringLiteral("Cursor"), QStringLiteral("com.todesktop.230313mzl4w4u92"), true, 9);
    agent.modelName = incomingModel;
    agent.inputTokens = 1;
    agent.outputTokens = 2;
    agent.todayTokens = 3;
    agent.historyTokens = 4;
    agent.tokensPerSec = 5;
    ProbedFields expected = ProbedFields::of(agent);
    expected.currentTask = fallbackTask;
    expected.state = AgentState::idle;

    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

void ProbeSelectionTest::fallbackForStoppedAgentClearsTask() {
    AIAgentApp agent = makeAgent(QStringLiteral("Unknown"), QStringLiteral("org.example"), false);
    agent.currentTask = QStringLiteral("left over");
    agent.historyTokens = 77;
    ProbedFields expected = ProbedFields::of(agent);
    expected.currentTask.reset();

    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

QTEST_GUILESS_MAIN(ProbeSelectionTest)
#include "tst_probeselection.moc"
