/*
 * Checks CompanionAgentList against the free encoders in CompanionMessage. envelope(type) must
 * match encodeCompanionMessage byte for byte for a message with the same type, agents and
 * timestamp. fromAgents must stamp the current time. agentsJson must hand every caller one shared
 * buffer that equals encodeCompanionAgentArray.
 */
#include "companion/CompanionAgentList.h"
#include "companion/CompanionMessage.h"

#include <QDateTime>
#include <QTest>
#include <QThread>

#include <memory>

// The agent list every peer link shares: its envelopes are exactly the whole-message
// encoding, and its JSON is built once however many threads ask for it at the same time.
namespace {

// Builds a payload whose display name holds a quote, a backslash, a newline and CJK text, so any
// difference in escaping shows up. With full false the optional fields stay unset; with full true
// they are all set, including a negative output count, a task with a tab and an emoji, and a day
// total beyond 32 bits.
CompanionAgentPayload agent(const QString& name, bool full) {
    CompanionAgentPayload payload;
    payload.id = name + QStringLiteral("_com.example.app");
    payload.name = name;
    payload.displayName = QStringLiteral("光标 \"%1\" \\ \n").arg(name);
    payload.bundleId = QStringLiteral("com.example.app");
    payload.state = QStringLiteral("stopped");
    if (full) {
        payload.isRunning = true;
        payload.pid = 4242;
        payload.state = QStringLiteral("inferencing");
        payload.currentTask = QStringLiteral("审查 😀 tab\there");
        payload.modelName = QStringLiteral("claude-sonnet-4");
        payload.inputTokens = 38000;
        payload.outputTokens = -1;
        payload.todayTokens = 9'000'000'000'000LL;
        payload.historyTokens = 1;
        payload.tokensPerSec = 92;
        payload.iconBase64 = QStringLiteral("aGVsbG8=");
    }
    return payload;
}

} // namespace

class TestCompanionAgentList : public QObject {
    Q_OBJECT

private slots:
    void envelopeIsTheWholeMessageEncoding_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QList<CompanionAgentPayload>>("agents");
        QTest::addColumn<double>("timestamp");
        const QList<CompanionAgentPayload> several{agent(QStringLiteral("Cursor"), true),
                                                   agent(QStringLiteral("Goose"), false),
                                                   agent(QStringLiteral("Cline"), true)};
        // The fractional timestamp checks that both paths write fractional seconds identically.
        QTest::newRow("update, several agents") << "update" << several << 1'800'000'000.123;
        QTest::newRow("snapshot, several agents") << "snapshot" << several << 1'800'000'000.123;
        QTest::newRow("snapshot, no agents") << "snapshot" << QList<CompanionAgentPayload>() << 1.5;
        // An integral double is a separate case, since number formatting may drop the fraction.
        QTest::newRow("whole-second timestamp") << "update" << several.mid(0, 1) << 1'700'000'000.0;
        // A type holding a quote and CJK checks that the type string is escaped the same way on
        // both paths.
        QTest::newRow("zero timestamp, odd type") << "类型 \"x\"" << several.mid(1, 1) << 0.0;
    }
    void envelopeIsTheWholeMessageEncoding() {
        QFETCH(QString, type);
        QFETCH(QList<CompanionAgentPayload>, agents);
        QFETCH(double, timestamp);
        CompanionMessage message(type, agents);
        // Both sides must carry the same timestamp, or the byte comparison fails on that field
        // alone.
        message.timestamp = timestamp;
        const CompanionAgentList list(agents, timestamp);
        QCOMPARE(list.envelope(type), encodeCompanionMessage(message));
    }

    void fromAgentsStampsTheCurrentTime() {
        // Milliseconds divided by 1000.0 give seconds, so the window is comparable with
        // timestamp().
        const double before = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        AgentIconEncoder icons;
        const SharedCompanionAgentList list = CompanionAgentList::fromAgents({}, icons);
        const double after = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        QVERIFY(list->timestamp() >= before && list->timestamp() <= after);
        // With no agents the envelope must end on an empty agents array, which makes agents the
        // last key written.
        QVERIFY(list->envelope(QStringLiteral("snapshot")).endsWith(",\"agents\":[]}"));
    }

    void agentsAreEncodedOnceForAllThreads() {
        QList<CompanionAgentPayload> agents;
        for (int i = 0; i < 200; ++i)
            agents.append(agent(QStringLiteral("Agent%1").arg(i), i % 2 == 0));
        // Even-numbered agents are full and odd ones sparse, so the array mixes both payload
        // shapes.
        const auto list = std::make_shared<const CompanionAgentList>(agents, 2.5);

        // Several threads ask at once; every one gets the very same buffer.
        constexpr int threadCount = 4;
        // Each thread writes only its own slot. Comparing data pointers rather than contents
        // proves one buffer was shared, not merely equal encodings.
        const char* seen[threadCount] = {};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < threadCount; ++i)
            threads.emplace_back(
                QThread::create([&seen, i, list] { seen[i] = list->agentsJson().constData(); }));
        for (const auto& thread : threads)
            thread->start();
        for (const auto& thread : threads)
            QVERIFY(thread->wait(10000));
        for (const char* data : seen)
            QCOMPARE(static_cast<const void*>(data),
                     static_cast<const void*>(list->agentsJson().constData()));
        // The cached buffer must also equal a fresh encoding of the same agents.
        QCOMPARE(list->agentsJson(), encodeCompanionAgentArray(agents));
    }
};

QTEST_GUILESS_MAIN(TestCompanionAgentList)
#include "tst_companionagentlist.moc"
