#include "fakes/FakeWorkspace.h"
#include "model/AIAgentApp.h"
#include "model/AgentCatalog.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>
#include <QTest>

namespace {

AIAgentApp makeAgent(const QString& id, const QString& path = QStringLiteral("/nowhere/App.app")) {
    return AIAgentApp(id, QStringLiteral("Name"), QStringLiteral("Display"),
                      QStringLiteral("com.example.app"), path);
}

QImage solidImage(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

QImage decodeBase64Image(const QString& text, QByteArray* format) {
    QByteArray data = QByteArray::fromBase64(text.toLatin1());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    *format = reader.format();
    return reader.read();
}

} // namespace

class TestAgentRecord : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeWorkspace> m_workspace;

private slots:
    void init() {
        m_workspace = std::make_shared<FakeWorkspace>();
        Workspace::setShared(m_workspace);
    }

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
    void formatTokenNumber() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(AIAgentApp::formatTokenNumber(value), text);
        AIAgentApp agent = makeAgent(QStringLiteral("a"));
        agent.historyTokens = value;
        QCOMPARE(agent.formattedHistoryTokens(), text);
    }

    void stateFromRawValue_data() {
        QTest::addColumn<QString>("raw");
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

    void stateTitlesAreDistinct() {
        QSet<QString> titles;
        for (AgentState state :
             {AgentState::stopped, AgentState::idle, AgentState::activeFocus, AgentState::inferencing}) {
            QVERIFY(!agentStateTitle(state).isEmpty());
            titles.insert(agentStateTitle(state));
        }
        QCOMPARE(titles.size(), 4);
        QCOMPARE(agentStateTitle(AgentState::stopped), QStringLiteral("未启动"));
        QCOMPARE(agentStateTitle(AgentState::inferencing), QStringLiteral("正在推理生成"));
        QCOMPARE(agentStateIconName(AgentState::activeFocus), QStringLiteral("sparkles"));
    }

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
        QTest::newRow("pid absent vs 0") << "pid0" << false;
        QTest::newRow("pid differs") << "pid" << false;
        QTest::newRow("state") << "state" << false;
        QTest::newRow("displayName") << "displayName" << false;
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
            b.setIcon(solidImage(8, 8, Qt::red));
        else if (field == "lastProbedTime")
            b.lastProbedTime = QDateTime::fromSecsSinceEpoch(0);
        else if (field == "isRunning")
            b.isRunning = true;
        else if (field == "pid0")
            b.pid = 0;
        else if (field == "pid") {
            b.pid = 2;
        } else if (field == "state")
            b.state = AgentState::idle;
        else if (field == "displayName")
            b.displayName = QStringLiteral("Other");
        else if (field == "currentTask")
            b.currentTask = QString();
        else if (field == "modelName")
            b.modelName = QStringLiteral("m");
        else if (field == "inputTokens")
            b.inputTokens = 1;
        else if (field == "outputTokens")
            b.outputTokens = 1;
        else if (field == "todayTokens")
            b.todayTokens = 1;
        else if (field == "historyTokens")
            b.historyTokens = 1;
        else if (field == "tokensPerSec")
            b.tokensPerSec = 1;
        else
            QFAIL("unknown field");
        QCOMPARE(a == b, equal);
        QCOMPARE(QList<AIAgentApp>{a} == QList<AIAgentApp>{b}, equal);
    }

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

    void constructionWithoutIconForMissingPathIsEmptyAndUncached() {
        const AIAgentApp first =
            makeAgent(QStringLiteral("one"), QStringLiteral("/Applications/Missing.app"));
        const AIAgentApp second =
            makeAgent(QStringLiteral("two"), QStringLiteral("/Applications/Missing.app"));
        QCOMPARE(first.icon().size(), QSize(40, 40));
        QCOMPARE(second.icon().size(), QSize(40, 40));
        QVERIFY(first.icon().cacheKey() != second.icon().cacheKey()); // a new image each time
        QVERIFY(first.lastProbedTime.has_value());
        QCOMPARE(m_workspace->calls().iconQueries, 0);
    }

    void constructionAsksTheWorkspaceOncePerExistingPath() {
        const QString path = QStringLiteral("/Applications/IconOnce.app");
        m_workspace->addFile(path);
        m_workspace->setIcon(path, solidImage(32, 32, Qt::blue));
        const AIAgentApp first = makeAgent(QStringLiteral("i1"), path);
        const AIAgentApp second = makeAgent(QStringLiteral("i2"), path);
        QCOMPARE(first.icon().size(), QSize(32, 32));
        QCOMPARE(second.icon().cacheKey(), first.icon().cacheKey());
        QCOMPARE(m_workspace->calls().iconQueries, 1);

        const QImage given = solidImage(4, 4, Qt::green);
        const AIAgentApp withIcon(QStringLiteral("i3"), QStringLiteral("N"), {}, {}, path, 0, false, {}, 0,
                                  AgentState::stopped, {}, {}, 0, 0, 0, 0, 0, given);
        QCOMPARE(withIcon.icon().cacheKey(), given.cacheKey());
        QCOMPARE(m_workspace->calls().iconQueries, 1);
    }

    void iconBase64IsA60PixelJpeg() {
        AIAgentApp agent = makeAgent(QStringLiteral("jpeg_agent"));
        agent.setIcon(solidImage(128, 128, Qt::red));
        const auto text = agent.iconBase64();
        QVERIFY(text && !text->isEmpty());
        QVERIFY(!text->contains(QLatin1Char('\n')));
        QByteArray format;
        const QImage decoded = decodeBase64Image(*text, &format);
        QCOMPARE(format, QByteArray("jpeg"));
        QCOMPARE(decoded.size(), QSize(60, 60));
        const QColor centre = decoded.pixelColor(30, 30);
        QVERIFY2(centre.red() > 200 && centre.green() < 60, qPrintable(centre.name()));
    }

    void zeroSizeIconStillGivesA60PixelJpeg() {
        AIAgentApp agent = makeAgent(QStringLiteral("zero_icon"));
        agent.setIcon(QImage());
        const auto text = agent.iconBase64();
        QVERIFY(text.has_value());
        QByteArray format;
        QCOMPARE(decodeBase64Image(*text, &format).size(), QSize(60, 60));
        QCOMPARE(format, QByteArray("jpeg"));
    }

    void zeroSizeIconFallsBackToTheWorkspaceIcon() {
        const QString path = QStringLiteral("/opt/fallback/app");
        m_workspace->setApplication(QStringLiteral("com.example.app"), path);
        m_workspace->setIcon(path, solidImage(16, 16, Qt::blue));
        AIAgentApp agent = makeAgent(QStringLiteral("fallback_icon"));
        agent.setIcon(QImage());
        QByteArray format;
        const QImage decoded = decodeBase64Image(*agent.iconBase64(), &format);
        QVERIFY(decoded.pixelColor(30, 30).blue() > 200);
    }

    void base64CacheFollowsIconAssignments() {
        AIAgentApp agent = makeAgent(QStringLiteral("cached_agent"));
        agent.setIcon(solidImage(20, 20, Qt::red));
        const QString red = *agent.iconBase64();
        QCOMPARE(*agent.iconBase64(), red);

        // Reassigning the very same image keeps the text; it could not change.
        const QImage same = agent.icon();
        agent.setIcon(same);
        QCOMPARE(*agent.iconBase64(), red);

        // Any other image drops it, also for other copies of the record with the same id.
        const AIAgentApp staleCopy = agent;
        agent.setIcon(solidImage(20, 20, Qt::blue));
        const QString blue = *agent.iconBase64();
        QVERIFY(blue != red);
        QByteArray format;
        QVERIFY(decodeBase64Image(blue, &format).pixelColor(30, 30).blue() > 200);
        // A copy still holding the old image never gets the new image's text.
        QCOMPARE(*staleCopy.iconBase64(), red);
    }

    void cachesAreSafeAcrossThreads() {
        // The refresh worker assigns icons while the main thread encodes them.
        AIAgentApp agent = makeAgent(QStringLiteral("threaded_agent"));
        std::atomic<bool> stop = false;
        std::thread writer([&] {
            AIAgentApp copy = agent;
            int i = 0;
            while (!stop)
                copy.setIcon(solidImage(10, 10, (i++ % 2) ? Qt::red : Qt::blue));
        });
        for (int i = 0; i < 200; ++i) {
            agent.setIcon(solidImage(10, 10, (i % 2) ? Qt::green : Qt::yellow));
            QVERIFY(agent.iconBase64().has_value());
        }
        stop = true;
        writer.join();
    }

    void catalogHasTwentySixUniqueRows() {
        const auto& catalog = supportedAgentCatalog();
        QCOMPARE(catalog.size(), 26);
        QSet<QString> names;
        for (const AgentCatalogRow& row : catalog)
            names.insert(row.name);
        QCOMPARE(names.size(), 26);
        QCOMPARE(catalog[7].name, QStringLiteral("ClaudeCode"));
        QCOMPARE(catalog[7].path, QStringLiteral("/usr/local/bin/claude"));
        QCOMPARE(catalog[10].display, QStringLiteral("豆包工作"));
        QCOMPARE(catalog[16].bundle, QStringLiteral("com.todesktop.230313mzl4w4u92"));
        QCOMPARE(catalog[25].name, QStringLiteral("OpenCode"));
    }
};

QTEST_GUILESS_MAIN(TestAgentRecord)
#include "tst_agentrecord.moc"
