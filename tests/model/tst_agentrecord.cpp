/*
 * Tests the agent record model and the supported-agent catalog: token-count formatting, state
 * raw-value round trips, state titles, which fields take part in equality, the icon placeholder
 * made on construction, and fixed catalog rows. Each test is a Qt Test slot, and the data-driven
 * ones pair a _data slot that adds rows with a slot that fetches the columns per row. makeAgent
 * and solidImage build the records and icons the slots compare, so each case changes one thing
 * against a known baseline.
 */
#include "model/AIAgentApp.h"
#include "model/AgentCatalog.h"

#include <QSet>
#include <QTest>

namespace {

// Only id and path vary; name, display and bundle are fixed, so two records made here with the
// same id compare equal until a test changes a field.
AIAgentApp makeAgent(const QString& id, const QString& path = QStringLiteral("/nowhere/App.app")) {
    return AIAgentApp(id, QStringLiteral("Name"), QStringLiteral("Display"),
                      QStringLiteral("com.example.app"), path);
}

// A small image filled with one colour; the equality test gives it to b so b's icon clearly
// differs from a's placeholder, showing icons take no part in ==.
QImage solidImage(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

} // namespace

class TestAgentRecord : public QObject {
    Q_OBJECT

private slots:
    // Worked rows: 1500 gives 1.5k with one decimal of thousands; 999'999 gives 1000.0k because
    // the M form starts only at 1'000'000, not where rounding reaches a thousand; 12'345'678'901
    // stays in M with two decimals; negative values are never shortened.
    void formatTokenNumber_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0";
        QTest::newRow("negative") << qint64(-5) << "-5";
        QTest::newRow("large negative stays plain") << qint64(-2'000'000) << "-2000000";
        QTest::newRow("below a thousand") << qint64(999) << "999";
        QTest::newRow("one thousand") << qint64(1000) << "1.0k";
        QTest::newRow("one and a half thousand") << qint64(1500) << "1.5k";
        QTest::newRow("k form up to the million") << qint64(999'999) << "1000.0k";
        QTest::newRow("one million") << qint64(1'000'000) << "1.00M";
        QTest::newRow("two and a half million") << qint64(2'500'000) << "2.50M";
        QTest::newRow("billions stay in M") << qint64(12'345'678'901) << "12345.68M";
    }
    // Both the static formatter and formattedHistoryTokens must give the same text, so the member
    // is held to the same rules for historyTokens.
    void formatTokenNumber() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(AIAgentApp::formatTokenNumber(value), text);
        AIAgentApp agent = makeAgent(QStringLiteral("a"));
        agent.activity.historyTokens = value;
        QCOMPARE(agent.formattedHistoryTokens(), text);
    }

    void stateFromRawValue_data() {
        QTest::addColumn<QString>("raw");
        // A value of -1 marks rows where parsing must yield no state at all.
        QTest::addColumn<int>("expected"); // -1: no state
        QTest::newRow("stopped") << "stopped" << int(AgentState::stopped);
        QTest::newRow("idle") << "idle" << int(AgentState::idle);
        QTest::newRow("activeFocus") << "activeFocus" << int(AgentState::activeFocus);
        QTest::newRow("inferencing") << "inferencing" << int(AgentState::inferencing);
        QTest::newRow("letter case differs") << "activefocus" << -1;
        QTest::newRow("upper case") << "IDLE" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("padded") << " idle" << -1;
    }
    // Parsing is exact, with no case folding or trimming; every accepted value must map back to
    // the very same raw text through agentStateRawValue.
    void stateFromRawValue() {
        QFETCH(QString, raw);
        QFETCH(int, expected);
        const auto state = agentStateFromRawValue(raw);
        QCOMPARE(state.has_value(), expected >= 0);
        if (state) {
            QCOMPARE(int(*state), expected);
            QCOMPARE(agentStateRawValue(*state), raw);
        }
    }

    // Four states, each with a non-empty title; a set size of 4 proves no two titles match.
    void stateTitlesAreDistinct() {
        QSet<QString> titles;
        for (AgentState state :
             {AgentState::stopped, AgentState::idle, AgentState::activeFocus, AgentState::inferencing}) {
            QVERIFY(!agentStateTitle(state).isEmpty());
            titles.insert(agentStateTitle(state));
        }
        QCOMPARE(titles.size(), 4);
        // Titles and the icon name are pinned to exact strings, so changing their text breaks
        // these checks.
        QCOMPARE(agentStateTitle(AgentState::stopped), QStringLiteral("未启动"));
        QCOMPARE(agentStateTitle(AgentState::inferencing), QStringLiteral("正在推理生成"));
        QCOMPARE(agentStateIconName(AgentState::activeFocus), QStringLiteral("sparkles"));
    }

    // A true row means changing only that field keeps a == b; false means the change must make
    // them differ.
    void equality_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("equal");
        // Fields a person or a peer never sees take no part.
        QTest::newRow("cpuPercent") << "cpuPercent" << true;
        QTest::newRow("sortOrder") << "sortOrder" << true;
        QTest::newRow("appPath") << "appPath" << true;
        QTest::newRow("icon") << "icon" << true;
        QTest::newRow("lastProbedTime") << "lastProbedTime" << true;
        QTest::newRow("isRunning") << "isRunning" << false;
        // A pid of 0 is not the same as no pid: the optional's presence is compared, not just its
        // value.
        QTest::newRow("pid absent vs 0") << "pid0" << false;
        QTest::newRow("pid differs") << "pid" << false;
        QTest::newRow("state") << "state" << false;
        QTest::newRow("displayName") << "displayName" << false;
        // Setting an empty task makes b differ from a's default, so "no task" and "empty task" are
        // told apart.
        QTest::newRow("task absent vs empty") << "currentTask" << false;
        QTest::newRow("modelName") << "modelName" << false;
        QTest::newRow("inputTokens") << "inputTokens" << false;
        QTest::newRow("outputTokens") << "outputTokens" << false;
        QTest::newRow("todayTokens") << "todayTokens" << false;
        QTest::newRow("historyTokens") << "historyTokens" << false;
        QTest::newRow("tokensPerSec") << "tokensPerSec" << false;
    }
    void equality() {
        QFETCH(QString, field);
        QFETCH(bool, equal);
        // b starts as a copy and must equal a before its one field is changed below.
        const AIAgentApp a = makeAgent(QStringLiteral("Same_id"));
        AIAgentApp b = a;
        QVERIFY(a == b);
        if (field == "cpuPercent")
            b.cpuPercent = 6.5;
        else if (field == "sortOrder")
            b.sortOrder = 9;
        else if (field == "appPath")
            b.appPath = QStringLiteral("/elsewhere");
        else if (field == "icon")
            b.icon = solidImage(8, 8, Qt::red);
        else if (field == "lastProbedTime")
            b.lastProbedTime = QDateTime::fromSecsSinceEpoch(0);
        else if (field == "isRunning")
            b.isRunning = true;
        else if (field == "pid0")
            b.pid = 0;
        else if (field == "pid") {
            b.pid = 2;
        } else if (field == "state")
            b.activity.state = AgentState::idle;
        else if (field == "displayName")
            b.displayName = QStringLiteral("Other");
        else if (field == "currentTask")
            b.activity.currentTask = QString();
        else if (field == "modelName")
            b.activity.modelName = QStringLiteral("m");
        else if (field == "inputTokens")
            b.activity.inputTokens = 1;
        else if (field == "outputTokens")
            b.activity.outputTokens = 1;
        else if (field == "todayTokens")
            b.activity.todayTokens = 1;
        else if (field == "historyTokens")
            b.activity.historyTokens = 1;
        else if (field == "tokensPerSec")
            b.activity.tokensPerSec = 1;
        else
            QFAIL("unknown field");
        // The list comparison must agree, since QList compares element by element with this
        // operator==.
        QCOMPARE(a == b, equal);
        QCOMPARE(QList<AIAgentApp>{a} == QList<AIAgentApp>{b}, equal);
    }

    // Name and bundle differ between a and sameId yet they are equal, while a different id alone
    // breaks equality; a one-item list differs from a two-item list because list size counts.
    void equalityIgnoresNameAndBundleButNotId() {
        const AIAgentApp a(QStringLiteral("X_1"), QStringLiteral("X"), QStringLiteral("D"),
                           QStringLiteral("b.one"), {});
        const AIAgentApp sameId(QStringLiteral("X_1"), QStringLiteral("Y"), QStringLiteral("D"),
                                QStringLiteral("b.two"), {});
        const AIAgentApp otherId(QStringLiteral("X_2"), QStringLiteral("X"), QStringLiteral("D"),
                                 QStringLiteral("b.one"), {});
        QVERIFY(a == sameId);
        QVERIFY(!(a == otherId));
        QVERIFY(QList<AIAgentApp>{a} != (QList<AIAgentApp>{a, a}));
    }

    // With no icon given, the constructor makes a 40×40 fully transparent image, a new one per
    // record (distinct cache keys), and sets lastProbedTime; a given icon is kept as is, with the
    // same cache key.
    void constructionWithoutIconHoldsAFreshEmptyPlaceholder() {
        const AIAgentApp first =
            makeAgent(QStringLiteral("one"), QStringLiteral("/Applications/Missing.app"));
        const AIAgentApp second =
            makeAgent(QStringLiteral("two"), QStringLiteral("/Applications/Missing.app"));
        QCOMPARE(first.icon.size(), QSize(40, 40));
        QCOMPARE(second.icon.size(), QSize(40, 40));
        QCOMPARE(first.icon.pixelColor(20, 20).alpha(), 0);
        QVERIFY(first.icon.cacheKey() != second.icon.cacheKey()); // a new image each time
        QVERIFY(first.lastProbedTime.has_value());

        const QImage given = solidImage(4, 4, Qt::green);
        const AIAgentApp withIcon(QStringLiteral("i3"), QStringLiteral("N"), {}, {},
                                  QStringLiteral("/Applications/Missing.app"), 0, given);
        QCOMPARE(withIcon.icon.cacheKey(), given.cacheKey());
    }

    // Exactly 27 rows with 27 distinct names; the spot checks pin rows to fixed indices, so
    // inserting or reordering rows breaks them.
    void catalogHasTwentySevenUniqueRows() {
        const auto& catalog = supportedAgentCatalog();
        QCOMPARE(catalog.size(), 27);
        QSet<QString> names;
        for (const AgentCatalogRow& row : catalog)
            names.insert(row.name);
        QCOMPARE(names.size(), 27);
        QCOMPARE(catalog[7].name, QStringLiteral("ClaudeCode"));
        QCOMPARE(catalog[7].path, QStringLiteral("/usr/local/bin/claude"));
        QCOMPARE(catalog[10].display, QStringLiteral("豆包工作"));
        QCOMPARE(catalog[16].bundle, QStringLiteral("com.todesktop.230313mzl4w4u92"));
        QCOMPARE(catalog[25].name, QStringLiteral("OpenCode"));
        // The command-line agent that runs under Node.js comes last, so the rows before it
        // keep their sort orders.
        QCOMPARE(catalog[26].name, QStringLiteral("GeminiCLI"));
        QCOMPARE(catalog[26].display, QStringLiteral("Gemini CLI"));
        QCOMPARE(catalog[26].bundle, QStringLiteral("com.google.gemini-cli"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed; the moc include supplies the
// Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAgentRecord)
#include "tst_agentrecord.moc"
