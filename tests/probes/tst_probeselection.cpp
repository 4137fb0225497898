/*
 * Checks how an agent's name and bundle identifier choose a reader, and that a probe then runs
 * that reader. selectsReader compares the selection against the shipped catalog and against extra
 * rows that pin down key order, name rules and letter case. probeRunsTheSelectedReader probes each
 * catalog agent running at 0 % CPU with a seeded model, then compares the resulting model and
 * state with markOf for the expected reader. The last two slots check that the fallback changes
 * only the task and state of a running agent, and only the task of a stopped one.
 */
#include "ProbeTestSupport.h"
#include "fakes/TestHome.h"
#include "probes/AIAgentProber.h"
#include "probes/ReaderSelection.h"

#include <QTest>

// Which reader an agent reaches: the selection itself, then that the prober runs the reader
// selection chose, seen through what each reader writes first in an empty home: its default
// model (the WorkBuddy reader and the fallback write none).
class ProbeSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void selectsReader_data();
    void selectsReader();
    void probeRunsTheSelectedReader_data();
    void probeRunsTheSelectedReader();
    void fallbackForRunningAgentOnlyMarksItWaiting();
    void fallbackForStoppedAgentClearsTask();

private:
    // Held for the life of the test object; no slot reads it directly.
    TestHome m_home;
};

// QTest prints an AgentReader through this overload when a comparison fails. The copy is made with
// qstrdup because QTest frees the returned string with delete[].
char* toString(AgentReader reader) {
    return qstrdup(agentReaderName(reader));
}

namespace {

// Seeded before a probe so that a reader which leaves the model alone can be told apart from one
// that writes its own.
const QString incomingModel = QStringLiteral("incoming model");
// The task the fallback writes for a running agent, compared exactly as it stands.
const QString fallbackTask = QStringLiteral("后台运行待命");

// Streams name, bundle and reader, the column order that both data functions declare.
void addRow(const char* tag, const char* name, const char* bundle, AgentReader reader) {
    QTest::newRow(tag) << QString::fromUtf8(name) << QString::fromUtf8(bundle) << reader;
}

// What a reader writes first, for a running agent at 0 % CPU in an empty home.
struct ReaderMark {
    const char* model; // null: the model is left as it came
    // The state written for a running agent at 0 % CPU: workBuddy and antigravity write
    // activeFocus there, and every other case writes idle.
    AgentState state;
};

// Maps the expected reader to what its first write leaves. The codex and geminiCli cases give what
// they write without records, since the home holds none.
ReaderMark markOf(AgentReader reader) {
    switch (reader) {
    case AgentReader::fallback:
        return {nullptr, AgentState::idle};
    case AgentReader::workBuddy:
        return {nullptr, AgentState::activeFocus};
    case AgentReader::antigravity:
        return {"Gemini 3.8 Flash (High)", AgentState::activeFocus};
    case AgentReader::qoder:
        return {"Qoder Auto", AgentState::idle};
    case AgentReader::trae:
        return {"DeepSeek-V4-Flash (Max)", AgentState::idle};
    case AgentReader::doubao:
        return {"豆包 2.1 Turbo", AgentState::idle};
    case AgentReader::cline:
        return {"Kimi-K3 (Cline)", AgentState::idle};
    case AgentReader::stepFun:
        return {"Step-2 Pro", AgentState::idle};
    case AgentReader::codeBuddy:
        return {"Hunyuan-Code (腾讯混元)", AgentState::idle};
    case AgentReader::manus:
        return {"Manus General Agent", AgentState::idle};
    case AgentReader::claudeCode:
        return {"Claude 3.7 Sonnet (Thinking CLI)", AgentState::idle};
    case AgentReader::imaCopilot:
        return {"腾讯混元 (ima 智能体)", AgentState::idle};
    case AgentReader::cursor:
        return {"Claude 3.5 Sonnet", AgentState::idle};
    case AgentReader::windsurf:
        return {"Cascade (Flows)", AgentState::idle};
    case AgentReader::claude:
        return {"Claude 3.7 Sonnet (Thinking)", AgentState::idle};
    case AgentReader::kimi:
        return {"Kimi k1.5 (Moonshot)", AgentState::idle};
    case AgentReader::ollama:
        return {"Llama 3.3 / Qwen 2.5", AgentState::idle};
    case AgentReader::lmStudio:
        return {"Local Model Studio", AgentState::idle};
    case AgentReader::goose:
        return {"Goose Autonomous Agent", AgentState::idle};
    case AgentReader::quillory:
        return {"Quillory Agent (Trae)", AgentState::idle};
    case AgentReader::miniMax:
        return {"MiniMax-ABAB 6.5", AgentState::idle};
    case AgentReader::zCode:
        return {"ZCode-Core", AgentState::idle};
    case AgentReader::codex: // without records: the ChatGPT profile
    case AgentReader::chatGPT:
        return {"GPT-4o mini", AgentState::idle};
    case AgentReader::openCode:
        return {"DeepSeek-Coder", AgentState::idle};
    case AgentReader::geminiCli: // without records: waits in the background, no invented model
        return {nullptr, AgentState::idle};
    }
    // Reached only for a value that no case names.
    return {nullptr, AgentState::stopped};
}

// The catalog as shipped, and the reader each row reaches.
void addCatalogRows() {
    // The first three rows share one reader, and the next two share another, so different names
    // and bundles can reach the same reader.
    addRow("TraeWork", "TraeWork", "cn.trae.solo.app", AgentReader::trae);
    addRow("TraeCode", "TraeCode", "com.trae.app", AgentReader::trae);
    addRow("Trae CN", "Trae CN", "cn.trae.app", AgentReader::trae);
    addRow("Qoder", "Qoder", "com.qoder.app", AgentReader::qoder);
    addRow("QoderCN", "QoderCN", "com.qodercn.app", AgentReader::qoder);
    addRow("CodeBuddy", "CodeBuddy", "com.tencent.codebuddy.mac", AgentReader::codeBuddy);
    addRow("Manus", "Manus", "ai.manus.app", AgentReader::manus);
    addRow("ClaudeCode", "ClaudeCode", "com.anthropic.claude-code", AgentReader::claudeCode);
    addRow("WorkBuddy", "WorkBuddy", "com.tencent.workbuddy.mac", AgentReader::workBuddy);
    addRow("Antigravity", "Antigravity", "com.google.antigravity", AgentReader::antigravity);
    addRow("DoubaoWork", "DoubaoWork", "com.work.pc.doubao", AgentReader::doubao);
    addRow("Cline", "Cline", "bot.cline.app", AgentReader::cline);
    addRow("StepFun", "StepFun", "com.stepfun.desktop", AgentReader::stepFun);
    addRow("MiniMax Code", "MiniMax Code", "com.minimax.agent.cn", AgentReader::miniMax);
    addRow("ChatGPT", "ChatGPT", "com.openai.chat", AgentReader::chatGPT);
    addRow("ImaCopilot", "ImaCopilot", "com.tencent.imamac", AgentReader::imaCopilot);
    // With its catalog identifier this agent reaches the fallback, so the probe leaves its model
    // as seeded and marks it idle.
    addRow("Cursor (catalog id)", "Cursor", "com.todesktop.230313mzl4w4u92", AgentReader::fallback);
    addRow("Windsurf", "Windsurf", "com.codeium.windsurf", AgentReader::windsurf);
    addRow("Claude", "Claude", "com.anthropic.claudefordesktop", AgentReader::claude);
    addRow("Kimi", "Kimi", "com.moonshot.kimichat", AgentReader::kimi);
    addRow("Ollama", "Ollama", "com.electron.ollama", AgentReader::ollama);
    addRow("LM Studio", "LM Studio", "ai.elementlabs.lmstudio", AgentReader::lmStudio);
    addRow("Goose", "Goose", "com.block.goose", AgentReader::goose);
    addRow("Quillory", "Quillory", "com.quillory.app", AgentReader::quillory);
    addRow("ZCode", "ZCode", "dev.zcode.app", AgentReader::zCode);
    addRow("OpenCode", "OpenCode", "ai.opencode.desktop", AgentReader::openCode);
    addRow("GeminiCLI", "GeminiCLI", "com.google.gemini-cli", AgentReader::geminiCli);
    // The one reader no catalog row reaches with its catalog identifier.
    addRow("Cursor with cursor in bundle", "Cursor", "com.cursor.Cursor", AgentReader::cursor);
}

} // namespace

void ProbeSelectionTest::selectsReader_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bundleId");
    QTest::addColumn<AgentReader>("expected");

    // The catalog rows come first; the rows after them fix the order in which keys are tried and
    // how names are matched.
    addCatalogRows();

    // Order and the name tests.
    addRow("claude-code beats claude", "Helper", "com.anthropic.claude-code.helper", AgentReader::claudeCode);
    // A name equal to the claudeCode key wins over a bundle that would reach claude. The next row
    // shows the name must be equal rather than merely contain it, whereas the manus row further
    // down matches by containment.
    addRow("name claudecode beats bundle", "ClaudeCode", "com.anthropic.claudefordesktop",
           AgentReader::claudeCode);
    addRow("name containing claudecode is not equal", "MyClaudeCode", "com.anthropic.claudefordesktop",
           AgentReader::claude);
    addRow("CodeBuddy name, foreign bundle", "CodeBuddy", "com.example.editor", AgentReader::codeBuddy);
    // Bundle keys are tried in a fixed order, here codebuddy before codex, codex before openai and
    // workbuddy before antigravity, so a bundle holding two keys reaches the earlier one.
    addRow("codebuddy before codex", "Tool", "com.codebuddy.codex", AgentReader::codeBuddy);
    // A codex bundle outranks a name that would otherwise reach chatGPT.
    addRow("ChatGPT as Codex", "ChatGPT", "com.openai.codex", AgentReader::codex);
    addRow("codex before openai", "Tool", "com.openai.codex.cli", AgentReader::codex);
    addRow("openai without codex", "Tool", "com.openai.assistant", AgentReader::chatGPT);
    // Without the "-cli" part, the gemini bundle matches no key and falls back.
    addRow("gemini alone is not gemini-cli", "Tool", "com.google.gemini", AgentReader::fallback);
    addRow("chatgpt key", "Assistant", "org.example.chatgpt", AgentReader::chatGPT);
    addRow("workbuddy before antigravity", "X", "com.workbuddy.antigravity", AgentReader::workBuddy);
    // A qoder name wins over a bundle that would reach trae.
    addRow("qoder name before trae bundle", "Qoder", "com.trae.app", AgentReader::qoder);
    addRow("manus name containment", "MyManusAgent", "org.example.agent", AgentReader::manus);
    // The trae and cline readers need their bundle key; the name alone reaches the fallback.
    addRow("trae name alone is not enough", "Trae", "org.example.editor", AgentReader::fallback);
    addRow("cline name alone is not enough", "Cline", "org.example.editor", AgentReader::fallback);
    addRow("imacopilot key", "Assistant", "com.tencent.imacopilot", AgentReader::imaCopilot);
    addRow("ima.copilot key", "Assistant", "com.tencent.ima.copilot", AgentReader::imaCopilot);
    // Names and bundles are lower-cased before matching, so upper-case input still reaches its
    // reader.
    addRow("bundle compared in lower case", "Models", "COM.OLLAMA.DESKTOP", AgentReader::ollama);
    addRow("name compared in lower case", "QODER NIGHTLY", "org.example", AgentReader::qoder);
    addRow("nothing matches", "Unknown", "org.example.unknown", AgentReader::fallback);
    // An empty name and bundle reach the fallback rather than matching any key.
    addRow("nothing at all", "", "", AgentReader::fallback);
}

void ProbeSelectionTest::selectsReader() {
    QFETCH(QString, name);
    QFETCH(QString, bundleId);
    QFETCH(AgentReader, expected);
    QCOMPARE(selectReader(name, bundleId), expected);
}

void ProbeSelectionTest::probeRunsTheSelectedReader_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bundleId");
    QTest::addColumn<AgentReader>("expected");
    addCatalogRows();
}

void ProbeSelectionTest::probeRunsTheSelectedReader() {
    QFETCH(QString, name);
    QFETCH(QString, bundleId);
    QFETCH(AgentReader, expected);
    // The selection is checked first, so a failure here points at the selection rather than at
    // what the reader wrote.
    QCOMPARE(selectReader(name, bundleId), expected);

    // Running at 0 % CPU, the situation that markOf describes.
    AIAgentApp agent = makeAgent(name, bundleId, true, 0);
    agent.activity.modelName = incomingModel;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    const ReaderMark mark = markOf(expected);
    // Where the mark has no model, the seeded one must survive; for example, the fallback row
    // keeps "incoming model" after the probe.
    QCOMPARE(agent.activity.modelName, mark.model ? QString::fromUtf8(mark.model) : incomingModel);
    QCOMPARE(agent.activity.state, mark.state);
}

void ProbeSelectionTest::fallbackForRunningAgentOnlyMarksItWaiting() {
    // CPU 9 is passed, yet the fallback still marks the agent idle.
    AIAgentApp agent =
        makeAgent(QStringLiteral("Cursor"), QStringLiteral("com.todesktop.230313mzl4w4u92"), true, 9);
    agent.activity.modelName = incomingModel;
    agent.activity.inputTokens = 1;
    agent.activity.outputTokens = 2;
    agent.activity.todayTokens = 3;
    agent.activity.historyTokens = 4;
    agent.activity.tokensPerSec = 5;
    // The expectation is the agent as made, with only the task and state changed, so any token
    // figure or model the fallback touched would fail the comparison.
    ProbedFields expected = ProbedFields::of(agent);
    expected.activity.currentTask = fallbackTask;
    expected.activity.state = AgentState::idle;

    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

void ProbeSelectionTest::fallbackForStoppedAgentClearsTask() {
    AIAgentApp agent = makeAgent(QStringLiteral("Unknown"), QStringLiteral("org.example"), false);
    agent.activity.currentTask = QStringLiteral("left over");
    agent.activity.historyTokens = 77;
    // Everything else, including history 77 and the state, must come through unchanged; only the
    // task is cleared.
    ProbedFields expected = ProbedFields::of(agent);
    expected.activity.currentTask.reset();

    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

// Runs the slots without a GUI application; the moc include supplies the meta-object code for the
// class declared in this file.
QTEST_GUILESS_MAIN(ProbeSelectionTest)
#include "tst_probeselection.moc"
