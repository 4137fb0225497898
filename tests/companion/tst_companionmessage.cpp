/*
 * Checks the JSON wire format of companion messages through encodeCompanionMessage and
 * decodeCompanionMessage. Encoding must round-trip every field and write compact text with keys in
 * a fixed order and no nulls, while decoding must reject a message whose envelope or any single
 * agent entry has a missing key or a value of the wrong type. fullAgent and bareAgent give the two
 * extremes of optional fields for the round-trip and encoding tests. agentJsonWith changes one key
 * of an otherwise valid agent, so each decoding row tests exactly one rule. A last test builds a
 * payload from an AIAgentApp record through CompanionAgentPayload::fromAgent.
 */
#include "companion/CompanionMessage.h"

#include <QDateTime>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {

// Sets every optional field and includes a tricky task string with non-ASCII text, a quote, a
// backslash and a newline, all of which the encoder must escape. It also uses a todayTokens value
// above 32 bits and a negative historyTokens, so the round trip also checks escaping and signed
// 64-bit counts.
CompanionAgentPayload fullAgent() {
    CompanionAgentPayload agent;
    agent.id = QStringLiteral("Cursor_com.todesktop.230313mzl4w4u92");
    agent.name = QStringLiteral("Cursor");
    agent.displayName = QStringLiteral("光标 Cursor");
    agent.bundleId = QStringLiteral("com.todesktop.230313mzl4w4u92");
    agent.isRunning = true;
    agent.pid = 4242;
    agent.state = QStringLiteral("inferencing");
    agent.currentTask = QStringLiteral("审查 \"quotes\" \\ and\nnewline");
    agent.modelName = QStringLiteral("Claude 3.5 Sonnet");
    agent.inputTokens = 38000;
    agent.outputTokens = 17000;
    // 9'000'000'000'000 needs more than 32 bits, so narrowing it anywhere in encoding or decoding
    // would break the equality in roundTripKeepsEveryField.
    agent.todayTokens = 9'000'000'000'000LL;
    agent.historyTokens = -1;
    agent.tokensPerSec = 92;
    agent.iconBase64 = QStringLiteral("aGVsbG8=");
    return agent;
}

// Sets only the always-written fields. pid, currentTask, modelName and iconBase64 stay unset,
// which is why the exact text in encodingIsCompactInTableOrderWithoutNulls has none of those keys.
CompanionAgentPayload bareAgent() {
    CompanionAgentPayload agent;
    agent.id = QStringLiteral("Goose_com.block.goose");
    agent.name = QStringLiteral("Goose");
    agent.displayName = QStringLiteral("Goose");
    agent.bundleId = QStringLiteral("com.block.goose");
    agent.state = QStringLiteral("stopped");
    return agent;
}

// An "update" message holding one valid agent, with `key` set to the JSON text `value`, or
// removed when `value` is empty.
QByteArray agentJsonWith(const char* key, const char* value) {
    // ordered_json keeps insertion order in dump(). Every entry here is valid, so a row fails only
    // because of the one key changed below.
    nlohmann::ordered_json agent = {{"id", "Goose_com.block.goose"},
                                    {"name", "Goose"},
                                    {"displayName", "Goose"},
                                    {"bundleId", "com.block.goose"},
                                    {"isRunning", false},
                                    {"state", "stopped"},
                                    {"currentTask", "t"},
                                    {"inputTokens", 0},
                                    {"outputTokens", 0},
                                    {"todayTokens", 0},
                                    {"historyTokens", 0},
                                    {"tokensPerSec", 0},
                                    {"iconBase64", "aGk="}};
    // An empty C string means the key is removed; otherwise the text is parsed as JSON. So "12"
    // becomes a number, "\"12\"" a string and "null" a JSON null.
    if (*value)
        agent[key] = nlohmann::ordered_json::parse(value);
    else
        agent.erase(key);
    // The valid type and timestamp leave the single agent as the only thing that can make decoding
    // fail.
    nlohmann::ordered_json message = {{"type", "update"}, {"timestamp", 1.5}, {"agents", {agent}}};
    return QByteArray::fromStdString(message.dump());
}

} // namespace

class TestCompanionMessage : public QObject {
    Q_OBJECT

private slots:
    // Compares whole messages after encode and decode, so any field that is dropped or changed in
    // either direction fails the test, including the action and target strings.
    void roundTripKeepsEveryField() {
        CompanionMessage message(QStringLiteral("update"), QList{fullAgent(), bareAgent()},
                                 QStringLiteral("terminate"), QStringLiteral("Goose_com.block.goose"));
        const auto decoded = decodeCompanionMessage(encodeCompanionMessage(message));
        QVERIFY(decoded.has_value());
        QVERIFY(*decoded == message);
    }

    // The timestamp is seconds since the epoch as a double. It must fall between two clock
    // readings taken around the constructor.
    void constructionStampsTheCurrentTime() {
        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        const CompanionMessage message(QStringLiteral("snapshot"), QList<CompanionAgentPayload>{});
        const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        QVERIFY(message.timestamp >= before && message.timestamp <= after);
    }

    // The literal fixes the key order, the lack of spaces and that unset optionals are left out
    // rather than written as null. The second part checks the full key order using an agent that
    // has every key.
    void encodingIsCompactInTableOrderWithoutNulls() {
        CompanionMessage message(QStringLiteral("snapshot"), QList{bareAgent()});
        message.timestamp = 1.25;
        QCOMPARE(encodeCompanionMessage(message),
                 QByteArray(
                     R"({"type":"snapshot","timestamp":1.25,"agents":[{"id":"Goose_com.block.goose",)"
                     R"("name":"Goose","displayName":"Goose","bundleId":"com.block.goose","isRunning":false,)"
                     R"("state":"stopped","inputTokens":0,"outputTokens":0,"todayTokens":0,)"
                     R"("historyTokens":0,"tokensPerSec":0}]})"));

        CompanionMessage full(QStringLiteral("update"), QList{fullAgent()});
        const QByteArray text = encodeCompanionMessage(full);
        const QList<QByteArray> keys = {
            "\"id\"",           "\"name\"",        "\"displayName\"",   "\"bundleId\"",     "\"isRunning\"",
            "\"pid\"",          "\"state\"",       "\"currentTask\"",   "\"modelName\"",    "\"inputTokens\"",
            "\"outputTokens\"", "\"todayTokens\"", "\"historyTokens\"", "\"tokensPerSec\"", "\"iconBase64\""};
        // Starting at -1 also catches a missing key: indexOf then returns -1, which is not greater
        // than any previous position.
        qsizetype previous = -1;
        for (const QByteArray& key : keys) {
            const qsizetype at = text.indexOf(key);
            QVERIFY2(at > previous, key.constData());
            previous = at;
        }
        // The task's newline must come out escaped. A raw line feed would split the message for
        // any peer that reads one message per line.
        QVERIFY(!text.contains('\n'));
        QVERIFY(!text.contains("null"));
    }

    // Agents is optional: an empty list is written as "agents":[], while a message built with only
    // a type leaves out the key entirely.
    void emptyAgentListIsWrittenAsAnArray() {
        CompanionMessage message(QStringLiteral("snapshot"), QList<CompanionAgentPayload>{});
        QVERIFY(encodeCompanionMessage(message).contains(R"("agents":[])"));
        CompanionMessage none(QStringLiteral("snapshot"));
        QVERIFY(!encodeCompanionMessage(none).contains("agents"));
    }

    // The enum state is written by its name ("activeFocus"). pid and todayTokens are copied over,
    // and a record without a task leaves currentTask unset.
    void payloadFromRecord() {
        AIAgentApp agent(QStringLiteral("Kimi_com.moonshot.kimichat"), QStringLiteral("Kimi"),
                         QStringLiteral("Kimi"), QStringLiteral("com.moonshot.kimichat"),
                         QStringLiteral("/nowhere"));
        agent.activity.state = AgentState::activeFocus;
        agent.pid = 77;
        agent.activity.todayTokens = 28000;
        AgentIconEncoder icons;
        const CompanionAgentPayload payload = CompanionAgentPayload::fromAgent(agent, icons);
        QCOMPARE(payload.id, agent.id());
        QCOMPARE(payload.state, QStringLiteral("activeFocus"));
        QCOMPARE(payload.pid, std::optional<qint64>(77));
        QCOMPARE(payload.todayTokens, 28000);
        QVERIFY(!payload.currentTask.has_value());
        QVERIFY(payload.iconBase64.has_value()); // the empty 40 × 40 icon still encodes
    }

    // Each row pairs raw bytes with whether decoding should succeed. type must be a string and
    // timestamp a number, and both are required. action must be a string and agents an array of
    // objects. Unknown keys are ignored, and null counts as absent for optional keys. Anything
    // that is not well-formed UTF-8 JSON of an object fails.
    void decoding_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("command") << QByteArray(R"({"type":"command","timestamp":12,"action":"refresh"})")
                                 << true;
        QTest::newRow("unknown keys ignored")
            << QByteArray(
                   R"({"type":"x","timestamp":1.5,"extra":{"a":[1]},"action":"launch","targetId":"t"})")
            << true;
        QTest::newRow("null optionals")
            << QByteArray(R"({"type":"x","timestamp":1,"agents":null,"action":null})") << true;
        QTest::newRow("missing type") << QByteArray(R"({"timestamp":1,"action":"refresh"})") << false;
        QTest::newRow("type not a string") << QByteArray(R"({"type":1,"timestamp":1})") << false;
        QTest::newRow("missing timestamp") << QByteArray(R"({"type":"x","action":"refresh"})") << false;
        QTest::newRow("string timestamp")
            << QByteArray(R"({"type":"x","timestamp":"1","action":"refresh"})") << false;
        QTest::newRow("only action and target")
            << QByteArray(R"({"action":"terminate","targetId":"a"})") << false;
        QTest::newRow("action not a string")
            << QByteArray(R"({"type":"x","timestamp":1,"action":5})") << false;
        QTest::newRow("agents not an array")
            << QByteArray(R"({"type":"x","timestamp":1,"agents":{}})") << false;
        QTest::newRow("not an object") << QByteArray(R"(["type","x"])") << false;
        QTest::newRow("truncated") << QByteArray(R"({"type":"x","timestamp":1)") << false;
        QTest::newRow("invalid utf-8") << QByteArray("{\"type\":\"\xff\",\"timestamp\":1}") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Rules for agent entries: optional keys may be missing or null, and required keys such as
        // id and tokensPerSec must be present. isRunning must be a boolean, and pid and token
        // counts must be integers. 18446744073709551615 is 2^64 − 1, above every signed 64-bit
        // value.
        QTest::newRow("good agent") << agentJsonWith("pid", "12") << true;
        QTest::newRow("agent without optional keys") << agentJsonWith("iconBase64", "") << true;
        QTest::newRow("agent pid null") << agentJsonWith("pid", "null") << true;
        QTest::newRow("agent missing id") << agentJsonWith("id", "") << false;
        QTest::newRow("agent missing tokensPerSec") << agentJsonWith("tokensPerSec", "") << false;
        QTest::newRow("agent isRunning as number") << agentJsonWith("isRunning", "1") << false;
        QTest::newRow("agent pid as string") << agentJsonWith("pid", "\"12\"") << false;
        QTest::newRow("agent tokens fractional") << agentJsonWith("inputTokens", "1.5") << false;
        QTest::newRow("agent tokens beyond 64 bits")
            << agentJsonWith("inputTokens", "18446744073709551615") << false;
        QTest::newRow("agent task as number") << agentJsonWith("currentTask", "3") << false;
        QTest::newRow("agent element not an object")
            << QByteArray(R"({"type":"x","timestamp":1,"agents":[1]})") << false;
    }
    void decoding() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(decodeCompanionMessage(text).has_value(), valid);
    }

    // Cuts the agent object out of agentJsonWith's output. If "[{" sits at i and "}]" at j, mid(i
    // + 1, j − i) spans from the '{' at i + 1 to the '}' at j. With two good copies plus an object
    // holding only id, the whole message fails; the two good copies alone decode to two agents.
    void oneBadAgentFailsTheMessage() {
        const QByteArray good = agentJsonWith("pid", "1");
        const QByteArray element =
            good.mid(good.indexOf("[{") + 1, good.lastIndexOf("}]") - good.indexOf("[{"));
        const QByteArray mixed =
            R"({"type":"u","timestamp":1,"agents":[)" + element + "," + element + R"(,{"id":"x"}]})";
        QVERIFY(!decodeCompanionMessage(mixed).has_value());
        const QByteArray twoGood = R"({"type":"u","timestamp":1,"agents":[)" + element + "," + element + "]}";
        const auto decoded = decodeCompanionMessage(twoGood);
        QVERIFY(decoded && decoded->agents && decoded->agents->size() == 2);
    }
};

QTEST_GUILESS_MAIN(TestCompanionMessage)
#include "tst_companionmessage.moc"
