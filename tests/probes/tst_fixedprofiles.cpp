/*
 * Checks that every agent with a fixed profile gets that profile's figures when probed, with one
 * table of rows serving both as the expected values and as the list of readers that must have a
 * profile. appliesProfile_data turns each row into four cases, running at three CPU levels and
 * stopped, each with the fields the probe should leave. appliesProfile seeds an agent with low
 * incoming figures, probes it and compares the result field by field. Two further slots check that
 * the floors only ever raise figures, and that the table and the readers holding a profile are the
 * same set.
 */
#include "ProbeTestSupport.h"
#include "fakes/TestHome.h"
#include "probes/AIAgentProber.h"
#include "probes/ReaderSelection.h"
#include "probes/readers/AgentReaders.h"

#include <QTest>
#include <set>

// The sixteen fixed profiles, each checked against its published row while running busy
// (6.5 % CPU), at the threshold (3.0 %), below it (2.5 %) and stopped. The rows are written
// once, here, keyed by the reader whose profile they are.
class FixedProfilesTest : public QObject {
    Q_OBJECT

private slots:
    void appliesProfile_data();
    void appliesProfile();
    void floorsNeverLowerHigherFigures();
    void exactlyTheFixedProfileReadersHaveAProfile();

private:
    // Held for the life of the test object; no slot reads it directly.
    TestHome m_home;
};

namespace {

// One published profile. While running, input and output are the token counts written, and
// dayFloor and historyFloor are the least today and history counts the probe leaves. Once stopped,
// only historyFloor still applies, and zeroRateWhenStopped decides whether the rate becomes 0 or
// keeps its incoming value.
struct ProfileRow {
    AgentReader reader;
    const char* name;
    const char* bundle;
    const char* displayName; // null: keeps its own
    const char* model;
    const char* task;
    qint64 input;
    qint64 output;
    qint64 dayFloor;
    qint64 historyFloor;
    qint64 activeRate; // -1: never writes tokens per second
    bool zeroRateWhenStopped;
};

// clang-format off
const ProfileRow rows[] = {
    {AgentReader::codeBuddy, "CodeBuddy", "com.tencent.codebuddy.mac", "CodeBuddy", "Hunyuan-Code (腾讯混元)", "智能代码补全与研发助手", 14000, 7500, 21500, 64000, 82, false},
    {AgentReader::manus, "Manus", "ai.manus.app", "Manus", "Manus General Agent", "通用多步自主任务规划与执行", 24000, 12000, 36000, 125000, 90, false},
    {AgentReader::claudeCode, "ClaudeCode", "com.anthropic.claude-code", "Claude Code", "Claude 3.7 Sonnet (Thinking CLI)", "终端全自主编程与代码重构", 22000, 10000, 32000, 110000, 95, false},
    {AgentReader::imaCopilot, "ImaCopilot", "com.tencent.imamac", "ima.copilot", "腾讯混元 (ima 智能体)", "知识库问答与深度搜索", 15000, 4400, 19400, 78000, 72, true},
    {AgentReader::cursor, "Cursor", "com.cursor.Cursor", "Cursor", "Claude 3.5 Sonnet", "Cursor Agent 代码生成与实时审查", 38000, 17000, 55000, 310000, 92, false},
    {AgentReader::windsurf, "Windsurf", "com.codeium.windsurf", "Windsurf", "Cascade (Flows)", "Cascade 多文件实时协同编码", 29000, 13000, 42000, 190000, 86, false},
    {AgentReader::claude, "Claude", "com.anthropic.claudefordesktop", "Claude", "Claude 3.7 Sonnet (Thinking)", "深度推理与 Artifacts 实时交互", 24000, 14000, 38000, 165000, 80, false},
    {AgentReader::kimi, "Kimi", "com.moonshot.kimichat", "Kimi", "Kimi k1.5 (Moonshot)", "超长上下文推理与深度全网检索", 20000, 8000, 28000, 95000, 70, false},
    {AgentReader::ollama, "Ollama", "com.electron.ollama", "Ollama", "Llama 3.3 / Qwen 2.5", "本地私有化大模型推理引擎", 10000, 5000, 15000, 85000, 65, false},
    {AgentReader::lmStudio, "LM Studio", "ai.elementlabs.lmstudio", "LM Studio", "Local Model Studio", "本地多模型工作台与推理调度", 11000, 5000, 16000, 72000, -1, false},
    {AgentReader::goose, "Goose", "com.block.goose", "Goose", "Goose Autonomous Agent", "自主多工具调用智能体执行", 9500, 4500, 14000, 45000, -1, false},
    {AgentReader::quillory, "Quillory", "com.quillory.app", "Quillory", "Quillory Agent (Trae)", "AI 文章智能创作与自适应排版", 13000, 8000, 21000, 64000, -1, false},
    {AgentReader::miniMax, "MiniMax Code", "com.minimax.agent.cn", nullptr, "MiniMax-ABAB 6.5", "智能代码补全与专家问答", 9200, 3100, 12300, 98400, 95, true},
    {AgentReader::zCode, "ZCode", "dev.zcode.app", nullptr, "ZCode-Core", "本地代码分析与工程构建", 12000, 6500, 18500, 45000, -1, false},
    {AgentReader::chatGPT, "ChatGPT", "com.openai.chat", nullptr, "GPT-4o mini", "对话问答与推理助手", 14000, 8000, 22000, 62000, -1, false},
    {AgentReader::openCode, "OpenCode", "ai.opencode.desktop", nullptr, "DeepSeek-Coder", "智能终端调度助手", 5000, 3000, 8000, 15000, -1, false},
};
// clang-format on

// What the record holds before the probe; low enough that every floor applies.
constexpr qint64 incomingInput = 1;
constexpr qint64 incomingOutput = 2;
constexpr qint64 incomingToday = 3;
constexpr qint64 incomingHistory = 4;
// The rate that rows with activeRate -1 leave in place, so finding 7 after the probe shows that no
// rate was written.
constexpr qint64 incomingRate = 7;

} // namespace

void FixedProfilesTest::appliesProfile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bundleId");
    QTest::addColumn<bool>("running");
    QTest::addColumn<double>("cpu");
    QTest::addColumn<ProbedFields>("expected");

    for (const ProfileRow& row : rows) {
        const QString name = QString::fromUtf8(row.name);
        // A null display name means the profile keeps the agent's own, which the expectation takes
        // to be "Catalog " followed by the name.
        const QString displayName =
            row.displayName ? QString::fromUtf8(row.displayName) : QStringLiteral("Catalog ") + name;
        for (const double cpu : {6.5, 3.0, 2.5}) {
            // The test is strictly above 3.0, so the threshold case counts as idle. For example,
            // the first row at 6.5 % is inferencing at 82 tokens per second, and at 3.0 and 2.5 it
            // is idle at 0.
            const bool busy = cpu > 3.0;
            // Rows with -1 keep the incoming 7 at every CPU level. The other rows write their own
            // rate only when busy and 0 otherwise.
            const qint64 rate = row.activeRate < 0 ? incomingRate : (busy ? row.activeRate : 0);
            const ProbedFields expected{displayName,
                                        {busy ? AgentState::inferencing : AgentState::idle,
                                         QString::fromUtf8(row.task), QString::fromUtf8(row.model), row.input,
                                         row.output, row.dayFloor, row.historyFloor, rate}};
            QTest::addRow("%s running at %.1f%%", row.name, cpu)
                << name << QString::fromUtf8(row.bundle) << true << cpu << expected;
        }
        // When stopped, the task is cleared, input and output stay at the incoming 1 and 2, and
        // today drops to 0. The history floor still lifts 4 to the row's value, and the rate
        // becomes 0 only for the two rows with zeroRateWhenStopped set.
        const ProbedFields stopped{displayName,
                                   {AgentState::stopped, std::nullopt, QString::fromUtf8(row.model),
                                    incomingInput, incomingOutput, 0, row.historyFloor,
                                    row.zeroRateWhenStopped ? 0 : incomingRate}};
        QTest::addRow("%s stopped", row.name)
            << name << QString::fromUtf8(row.bundle) << false << 0.0 << stopped;
    }
}

void FixedProfilesTest::appliesProfile() {
    QFETCH(QString, name);
    QFETCH(QString, bundleId);
    QFETCH(bool, running);
    QFETCH(double, cpu);
    QFETCH(ProbedFields, expected);

    AIAgentApp agent = makeAgent(name, bundleId, running, cpu);
    // Guards the table: a row whose name and bundle reached a reader without a profile would
    // otherwise make the comparison check the wrong reader.
    QVERIFY(AgentReaders::fixedProfileFor(selectReader(name, bundleId)));
    // Seeded so the comparison shows the task replaced by the row's while running and cleared when
    // stopped.
    agent.activity.currentTask = QStringLiteral("earlier task");
    agent.activity.inputTokens = incomingInput;
    agent.activity.outputTokens = incomingOutput;
    agent.activity.todayTokens = incomingToday;
    agent.activity.historyTokens = incomingHistory;
    agent.activity.tokensPerSec = incomingRate;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

void FixedProfilesTest::floorsNeverLowerHigherFigures() {
    // Restored from the day's usage file, say: higher than the floors of 55000 and 310000.
    for (const bool running : {true, false}) {
        // CPU 6.5 is passed in both rounds, so only the running flag separates the two cases.
        AIAgentApp agent =
            makeAgent(QStringLiteral("Cursor"), QStringLiteral("com.cursor.Cursor"), running, 6.5);
        agent.activity.todayTokens = 1'000'000;
        agent.activity.historyTokens = 9'000'000;
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        // Running keeps the higher today count instead of lowering it to the floor; stopped resets
        // today to 0 whatever it held.
        QCOMPARE(agent.activity.todayTokens, running ? 1'000'000 : 0);
        // History stays at 9000000 in both rounds, because the floor can only raise it.
        QCOMPARE(agent.activity.historyTokens, 9'000'000);
    }
}

void FixedProfilesTest::exactlyTheFixedProfileReadersHaveAProfile() {
    std::set<AgentReader> withRow;
    for (const ProfileRow& row : rows) {
        // A reader listed twice fails here, with the row's name as the message.
        QVERIFY2(!withRow.count(row.reader), row.name);
        withRow.insert(row.reader);
        // The row's agent reaches the profile it is checked against.
        QCOMPARE(int(selectReader(QString::fromUtf8(row.name), QString::fromUtf8(row.bundle))),
                 int(row.reader));
    }
    // Walks every value from 0 up to fallback, which covers the whole enumeration only while
    // fallback is its last enumerator. Each reader must have a profile exactly when some row names
    // it.
    for (int value = 0; value <= int(AgentReader::fallback); ++value) {
        const auto reader = static_cast<AgentReader>(value);
        QVERIFY2(bool(AgentReaders::fixedProfileFor(reader)) == (withRow.count(reader) > 0),
                 agentReaderName(reader));
    }
}

// Runs the slots without a GUI application; the moc include supplies the meta-object code for the
// class declared in this file.
QTEST_GUILESS_MAIN(FixedProfilesTest)
#include "tst_fixedprofiles.moc"
