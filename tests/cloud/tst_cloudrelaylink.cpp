/*
 * Tests the relay link of a logged-in VelomarCloudClient against relays on the loopback address.
 * StubRelayServer acts as a relay that behaves. StubHttpServer answers the login and hands
 * WebSocket upgrades on to the relay stub. RawRelayPeer can skip the handshake, never answers
 * pings, and can stop reading. init gives each test and row a fresh TestHome and LogCapture.
 * startLoggedIn writes a saved login before building the client, which then restores it and opens
 * the link by itself. cleanup fails the test if any captured log line holds awkwardToken, raw or
 * query-encoded.
 */
#include "CloudTestSupport.h"
#include "RawRelayPeer.h"
#include "StubHttpServer.h"
#include "StubRelayServer.h"

#include "cloud/CloudAddresses.h"
#include "cloud/VelomarCloudClient.h"
#include "companion/CompanionAgentList.h"
#include "companion/LogCapture.h"
#include "fakes/TestHome.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

// The relay link of a logged-in client against relays on 127.0.0.1: a Qt WebSocket server
// for a relay that behaves, and a hand-written one for a relay that does not (no handshake,
// no pongs, no reading).
namespace {

// Characters that break a query string unless encoded.
const QString awkwardToken = QStringLiteral("tok+en/=&#secret");

// Status texts are compared exactly. failedText appears after a failure caused by the relay, while
// a reconnect is waiting.
const QString connectedText = QStringLiteral("云端中继已连通 (远程控制就绪)");
const QString failedText = QStringLiteral("连接异常，5秒后自动重连...");
// The prefix of the line logged for each link failure. Counting it separates failures from closes
// the client makes itself.
const QString errorLine = QStringLiteral("[VelomarCloudClient] WebSocket error: ");

// One running agent record. Its id is built from the name, so "Ab" gives id "Ab_com.example.ab"
// and bundleId "com.example.ab".
CompanionAgentPayload payload(const QString& name, const QString& task) {
    CompanionAgentPayload agent;
    agent.id = name + QStringLiteral("_com.example.") + name.toLower();
    agent.name = name;
    agent.displayName = name;
    agent.bundleId = QStringLiteral("com.example.") + name.toLower();
    agent.isRunning = true;
    agent.pid = 4242;
    agent.state = QStringLiteral("inferencing");
    agent.currentTask = task;
    agent.inputTokens = 12;
    return agent;
}

// Two records. Only the first one's task varies, so each list can be told apart after decoding.
SharedCompanionAgentList agentList(const QString& task) {
    return std::make_shared<const CompanionAgentList>(
        QList{payload(QStringLiteral("Cursor"), task),
              payload(QStringLiteral("Goose"), QStringLiteral("写测试"))},
        1'800'000'000.25);
}

// "action|target", or "action|-" without a target.
QString describe(const QString& action, const std::optional<QString>& targetId) {
    // For example, ("terminate", nullopt) gives "terminate|-", and ("launch", "a") gives
    // "launch|a".
    return action + QLatin1Char('|') + targetId.value_or(QStringLiteral("-"));
}

// One frame for a relay to send, text or binary. It is kept as raw bytes so invalid UTF-8 can be
// sent.
struct Frame {
    bool isText;
    QByteArray bytes;
};

} // namespace

// Lets a QTest data column hold a list of frames.
Q_DECLARE_METATYPE(QList<Frame>)

class TestCloudRelayLink : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // Created fresh in init, before any client; cleanup searches its lines for the token.
    std::unique_ptr<LogCapture> m_log;

    QString settingsPath() const { return m_home->configHome() + QStringLiteral("/Velomar/Velomar.ini"); }

    // A client restored from a saved login to the relay at `base`.
    std::unique_ptr<VelomarCloudClient> startLoggedIn(const QString& base,
                                                      std::optional<VelomarCloudClient::Options> options = {},
                                                      const QString& token = awkwardToken) {
        // The client reads this saved login when it is constructed. The default token is
        // awkwardToken, so every test also checks that the token is encoded and kept out of the
        // log.
        saveLogin(settingsPath(), base, QStringLiteral("a@b.c"), token);
        return std::make_unique<VelomarCloudClient>(options.value_or(testClientOptions(*m_log)));
    }

    // Polls while running events, for up to 10 seconds; returns false if the link is never
    // confirmed.
    static bool waitConnected(const VelomarCloudClient& client) {
        return QTest::qWaitFor([&client] { return client.isWebSocketConnected(); }, 10000);
    }

private slots:
    void init() {
        m_home = std::make_unique<TestHome>();
        m_log = std::make_unique<LogCapture>();
    }
    void cleanup() {
        // Whatever happened on the link, the token never reached the log.
        for (const QString& line : m_log->lines()) {
            QVERIFY2(!line.contains(awkwardToken), qPrintable(line));
            QVERIFY2(!line.contains(CloudAddresses::encodedQueryValue(awkwardToken)), qPrintable(line));
        }
        m_log.reset();
        m_home.reset();
    }

    // Per row: the token, an optional computer name, the name the relay must decode, its exact
    // encoded form, and a suffix appended to the relay address.
    void upgradeAddressCarriesTokenAndNameIntact_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<QString>>("computerName");
        QTest::addColumn<QString>("sentName");
        QTest::addColumn<QString>("encodedName");
        QTest::addColumn<QString>("relaySuffix");
        QTest::newRow("plain") << "tok-1" << std::optional<QString>(QStringLiteral("build-box_01.~"))
                               << "build-box_01.~"
                               << "build-box_01.~"
                               << "";
        // Each space and query delimiter in the name is percent-encoded: ' as %27, space as %20, &
        // as %26, = as %3D, + as %2B and # as %23.
        QTest::newRow("query delimiters")
            << awkwardToken << std::optional<QString>(QStringLiteral("Ann's Mac & Co = 1+1 #2"))
            << "Ann's Mac & Co = 1+1 #2"
            << "Ann%27s%20Mac%20%26%20Co%20%3D%201%2B1%20%232"
            << "";
        QTest::newRow("non-ASCII") << "tok-2" << std::optional<QString>(QStringLiteral("张三的电脑"))
                                   << "张三的电脑"
                                   << "%E5%BC%A0%E4%B8%89%E7%9A%84%E7%94%B5%E8%84%91"
                                   << "";
        // With no computer name given, "Mac" is sent.
        QTest::newRow("no name") << "tok-3" << std::optional<QString>() << "Mac"
                                 << "Mac"
                                 << "";
        // "…//relay" would be a route no relay serves.
        QTest::newRow("relay address with a trailing slash")
            << "tok-4" << std::optional<QString>(QStringLiteral("h")) << "h"
            << "h"
            << "/";
    }
    void upgradeAddressCarriesTokenAndNameIntact() {
        QFETCH(QString, token);
        QFETCH(std::optional<QString>, computerName);
        QFETCH(QString, sentName);
        QFETCH(QString, encodedName);
        QFETCH(QString, relaySuffix);
        StubRelayServer relay;
        const auto client =
            startLoggedIn(relay.baseUrl() + relaySuffix, testClientOptions(*m_log, computerName), token);
        QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), 1, 10000);

        const QUrl url = relay.newest().requestUrl;
        QCOMPARE(url.path(), QStringLiteral("/relay"));
        const QUrlQuery query(url);
        // The decoded values must match exactly, and the raw query must match byte for byte in the
        // order token, role, name.
        QCOMPARE(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), token);
        QCOMPARE(query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded), QStringLiteral("host"));
        QCOMPARE(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), sentName);
        QCOMPARE(url.query(QUrl::FullyEncoded), QStringLiteral("token=") +
                                                    CloudAddresses::encodedQueryValue(token) +
                                                    QStringLiteral("&role=host&name=") + encodedName);
    }

    void statusFollowsTheLinkFromLogin() {
        StubRelayServer relay;
        StubHttpServer server;
        // The login is posted to the HTTP stub, which also passes WebSocket upgrades on the same
        // address to the relay stub, so one saved address serves both.
        server.forwardUpgradesTo(&relay);
        server.answer(200, "{\"token\":\"tok-1\"}");
        VelomarCloudClient client(testClientOptions(*m_log));
        client.saveRelayUrl(server.baseUrl());
        QSignalSpy status(&client, &VelomarCloudClient::statusMessageChanged);
        QSignalSpy connected(&client, &VelomarCloudClient::isWebSocketConnectedChanged);

        const auto result = loginAndWait(client, QStringLiteral("a@b.c"), QStringLiteral("secret1"));
        QVERIFY(result && result->isSuccess());
        QVERIFY(waitConnected(client));
        QCOMPARE(relay.links().size(), 1);
        QStringList texts;
        // Gathers every status text in order, from the login through the attempt to connect to the
        // confirmed link. connected.count() of 1 means the connected flag changed once.
        for (const QList<QVariant>& change : status)
            texts.append(change.at(0).toString());
        QCOMPARE(texts, (QStringList{QStringLiteral("已登录: a@b.c"), QStringLiteral("云端连接已断开"),
                                     QStringLiteral("正在连接云中继..."), connectedText}));
        QCOMPARE(connected.count(), 1);

        // logout takes effect before it returns: the flag and status are already reset, while the
        // relay sees the close only later.
        client.logout();
        QCOMPARE(client.isWebSocketConnected(), false);
        QCOMPARE(client.statusMessage(), QStringLiteral("未登录"));
        QTRY_VERIFY_WITH_TIMEOUT(relay.newest().disconnected, 10000);
    }

    void everyRelayCloseGivesOneReconnectAfterTheDelay() {
        StubRelayServer relay;
        const auto client = startLoggedIn(relay.baseUrl());
        QVERIFY(waitConnected(*client));
        QSignalSpy status(client.get(), &VelomarCloudClient::statusMessageChanged);

        for (int round = 1; round <= 3; ++round) {
            // Taken on the relay's clock, to compare with connectedAtMs of the next link.
            const qint64 closedAt = relay.elapsedMs();
            relay.closeNewest();
            QTRY_COMPARE_WITH_TIMEOUT(client->statusMessage(), failedText, 10000);
            QVERIFY(!client->isWebSocketConnected());
            QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), round + 1, 10000);
            // Not before the delay (coarse timers may fire up to 5 % early).
            QVERIFY2(relay.newest().connectedAtMs - closedAt >= 280,
                     qPrintable(QString::number(relay.newest().connectedAtMs - closedAt)));
            QVERIFY(waitConnected(*client));
        }
        // Three rounds give exactly one error line and one failure status per close.
        QCOMPARE(m_log->count(errorLine), 3);
        int failures = 0;
        for (const QList<QVariant>& change : status)
            failures += change.at(0).toString() == failedText ? 1 : 0;
        QCOMPARE(failures, 3);
        // A link that stays up is not replaced.
        QTest::qWait(700);
        QCOMPARE(relay.links().size(), 4);
    }

    void linkReplacedByAnotherCopyIsNotTakenBack() {
        StubRelayServer relay;
        const auto client = startLoggedIn(relay.baseUrl());
        QVERIFY(waitConnected(*client));
        // After this close code the status reads disconnected, no error is logged, and no
        // reconnect follows within 900 ms.
        relay.closeNewest(QWebSocketProtocol::CloseCode(4000));
        QTRY_COMPARE_WITH_TIMEOUT(client->statusMessage(), QStringLiteral("云端连接已断开"), 10000);
        QVERIFY(!client->isWebSocketConnected());
        QTest::qWait(900);
        QCOMPARE(relay.links().size(), 1);
        QCOMPARE(m_log->count(errorLine), 0);
        // The user can take it back.
        client->reconnectWebSocket();
        QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), 2, 10000);
        QVERIFY(waitConnected(*client));
    }

    void logoutWhileWaitingCancelsTheReconnect() {
        StubRelayServer relay;
        const auto client = startLoggedIn(relay.baseUrl());
        QVERIFY(waitConnected(*client));
        // The relay's close starts the reconnect delay; logout during that delay must cancel it,
        // so no second link appears and the status stays logged out.
        relay.closeNewest();
        QTRY_COMPARE_WITH_TIMEOUT(client->statusMessage(), failedText, 10000);
        client->logout();
        QCOMPARE(client->statusMessage(), QStringLiteral("未登录"));
        QTest::qWait(900);
        QCOMPARE(relay.links().size(), 1);
        QCOMPARE(client->statusMessage(), QStringLiteral("未登录"));
    }

    // Per row: the operation, the number of links expected after 900 ms, and the final status.
    // Reconnecting, and saving the same address again, both replace the link without going through
    // the failure path.
    void ownClosesNeverTakeTheFailurePath_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("links");
        QTest::addColumn<QString>("status");
        QTest::newRow("logout") << "logout" << 1 << "未登录";
        QTest::newRow("disconnect") << "disconnect" << 1 << "云端连接已断开";
        QTest::newRow("reconnect") << "reconnect" << 2 << connectedText;
        QTest::newRow("same relay address saved again") << "saveRelayUrl" << 2 << connectedText;
    }
    void ownClosesNeverTakeTheFailurePath() {
        QFETCH(QString, operation);
        QFETCH(int, links);
        QFETCH(QString, status);
        StubRelayServer relay;
        const auto client = startLoggedIn(relay.baseUrl());
        QVERIFY(waitConnected(*client));

        if (operation == QLatin1String("logout"))
            client->logout();
        else if (operation == QLatin1String("disconnect"))
            client->disconnectWebSocket();
        else if (operation == QLatin1String("reconnect"))
            client->reconnectWebSocket();
        else
            client->saveRelayUrl(relay.baseUrl());

        // In every row the first link must close before the wait.
        QTRY_VERIFY_WITH_TIMEOUT(relay.links().first().disconnected, 10000);
        // Longer than a reconnect would take.
        QTest::qWait(900);
        QCOMPARE(relay.links().size(), links);
        QCOMPARE(client->statusMessage(), status);
        QCOMPARE(m_log->count(errorLine), 0);
    }

    void commandsReachTheHandler_data() {
        QTest::addColumn<QList<Frame>>("frames");
        QTest::addColumn<QStringList>("calls");
        const auto text = [](const char* json) { return Frame{true, QByteArray(json)}; };
        QTest::newRow("action and target")
            << QList{text("{\"action\":\"terminate\",\"targetId\":\"Cursor_com.todesktop\"}")}
            << QStringList{"terminate|Cursor_com.todesktop"};
        QTest::newRow("the relay's command envelope")
            << QList{text(
                   "{\"type\":\"command\",\"timestamp\":1.5,\"action\":\"activate\",\"targetId\":\"x\"}")}
            << QStringList{"activate|x"};
        QTest::newRow("no target") << QList{text("{\"action\":\"terminateAll\"}")}
                                   << QStringList{"terminateAll|-"};
        // A target that is not a string counts as absent, and the action is still delivered.
        QTest::newRow("numeric target is absent")
            << QList{text("{\"action\":\"terminate\",\"targetId\":7}")} << QStringList{"terminate|-"};
        QTest::newRow("null target is absent")
            << QList{text("{\"action\":\"launch\",\"targetId\":null}")} << QStringList{"launch|-"};
        // A non-string action, a hostConnected message, and anything that is not a whole JSON
        // object deliver nothing.
        QTest::newRow("numeric action") << QList{text("{\"action\":5,\"targetId\":\"x\"}")} << QStringList{};
        QTest::newRow("hostConnected with an action")
            << QList{text("{\"type\":\"hostConnected\",\"action\":\"terminate\",\"targetId\":\"x\"}")}
            << QStringList{};
        QTest::newRow("not objects") << QList{text("[{\"action\":\"terminate\"}]"), text("terminate"),
                                              text(""), text("{\"action\":\"terminate\"")}
                                     << QStringList{};
        // Binary frames are read as UTF-8 and handled like text, while invalid UTF-8 is dropped.
        QTest::newRow("binary UTF-8")
            << QList{Frame{false, QByteArray("{\"action\":\"launch\",\"targetId\":\"光标\"}")}}
            << QStringList{"launch|光标"};
        QTest::newRow("binary, invalid UTF-8")
            << QList{Frame{false, QByteArray("{\"action\":\"launch\",\"targetId\":\"") + char(0xff) +
                                      char(0xfe) + "\"}"}}
            << QStringList{};
        // Commands arrive in the order sent, and the empty object between them is skipped.
        QTest::newRow("in order") << QList{text("{\"action\":\"launch\",\"targetId\":\"a\"}"), text("{}"),
                                           text("{\"action\":\"refresh\"}")}
                                  << QStringList{"launch|a", "refresh|-"};
    }
    void commandsReachTheHandler() {
        QFETCH(QList<Frame>, frames);
        QFETCH(QStringList, calls);
        StubRelayServer relay;
        const auto client = startLoggedIn(relay.baseUrl());
        QStringList received;
        client->setOnActionReceived(
            [&received](const QString& action, const std::optional<QString>& targetId) {
                received.append(describe(action, targetId));
            });
        QVERIFY(waitConnected(*client));

        for (const Frame& frame : frames) {
            if (frame.isText)
                relay.sendText(frame.bytes);
            else
                relay.sendBinary(frame.bytes);
        }
        // A last command shows everything before it was handled, and that the link stayed up.
        relay.sendText("{\"action\":\"sentinel\"}");
        QTRY_VERIFY_WITH_TIMEOUT(received.contains(QStringLiteral("sentinel|-")), 10000);
        received.removeLast();
        QCOMPARE(received, calls);
        // One link shows that no bad frame made the client give the link up.
        QCOMPARE(relay.links().size(), 1);
        QVERIFY(client->isWebSocketConnected());
    }

    void hostConnectedConfirmsWithoutAPong() {
        RawRelayPeer relay(true);
        const auto client = startLoggedIn(relay.baseUrl());
        QStringList received;
        client->setOnActionReceived(
            [&received](const QString& action, const std::optional<QString>& targetId) {
                received.append(describe(action, targetId));
            });
        // The link is open and pinged, but this relay never answers a ping.
        QTRY_VERIFY_WITH_TIMEOUT(relay.pingCount() >= 1, 10000);
        // Open and pinged but not yet confirmed: the flag is off and the status still shows the
        // attempt to connect.
        QCOMPARE(client->isWebSocketConnected(), false);
        QCOMPARE(client->statusMessage(), QStringLiteral("正在连接云中继..."));

        // hostConnected confirms the link even with no pong. Its action field is not delivered,
        // and the 100 ms wait gives a stray delivery time to show.
        relay.sendText(
            "{\"type\":\"hostConnected\",\"hostId\":\"h1\",\"action\":\"terminate\",\"targetId\":\"x\"}");
        QVERIFY(waitConnected(*client));
        QCOMPARE(client->statusMessage(), connectedText);
        QTest::qWait(100);
        QVERIFY(received.isEmpty());
    }

    void snapshotsAreWholeTextMessagesOnlyOnAConfirmedLink() {
        RawRelayPeer relay(true);
        const auto client = startLoggedIn(relay.baseUrl());
        QTRY_VERIFY_WITH_TIMEOUT(relay.pingCount() >= 1, 10000);
        // Open but not confirmed: nothing is sent.
        client->sendSnapshot(agentList(QStringLiteral("first")));
        QTest::qWait(200);
        QVERIFY(relay.messages().isEmpty());

        relay.sendText("{\"type\":\"hostConnected\"}");
        QVERIFY(waitConnected(*client));
        // A line feed in the task checks that each snapshot goes as one whole text message with
        // nothing appended.
        const SharedCompanionAgentList second = agentList(QStringLiteral("second\nline"));
        client->sendSnapshot(second);
        QTRY_COMPARE_WITH_TIMEOUT(relay.messages().size(), 1, 10000);
        const SharedCompanionAgentList third = agentList(QStringLiteral("third"));
        client->sendSnapshot(third);
        QTRY_COMPARE_WITH_TIMEOUT(relay.messages().size(), 2, 10000);

        for (const auto& [index, list] : {std::pair{0, second}, std::pair{1, third}}) {
            const QByteArray message = relay.messages().at(index);
            QVERIFY(!message.endsWith('\n'));
            // The bytes must equal the list's snapshot envelope and decode back to the same
            // payloads, with no action or target.
            QCOMPARE(message, list->envelope(QStringLiteral("snapshot")));
            const auto decoded = decodeCompanionMessage(message);
            QVERIFY(decoded.has_value());
            QCOMPARE(decoded->type, QStringLiteral("snapshot"));
            QCOMPARE(decoded->agents, std::optional(list->payloads()));
            QCOMPARE(decoded->action, std::nullopt);
            QCOMPARE(decoded->targetId, std::nullopt);
        }

        // After logout, sendSnapshot sends nothing.
        client->logout();
        client->sendSnapshot(agentList(QStringLiteral("after logout")));
        QTest::qWait(200);
        QCOMPARE(relay.messages().size(), 2);
    }

    // Per row: whether RawRelayPeer answers the handshake, whether the test confirms the link, and
    // the reason the error line must carry.
    void silentRelayIsDetected_data() {
        QTest::addColumn<bool>("answersHandshake");
        QTest::addColumn<bool>("confirms");
        QTest::addColumn<QString>("reason");
        QTest::newRow("handshake never answered") << false << false << "no WebSocket handshake";
        QTest::newRow("silent after the handshake") << true << false << "no answer from the relay";
        QTest::newRow("silent after confirming") << true << true << "no answer from the relay";
    }
    void silentRelayIsDetected() {
        QFETCH(bool, answersHandshake);
        QFETCH(bool, confirms);
        QFETCH(QString, reason);
        RawRelayPeer relay(answersHandshake);
        const auto client = startLoggedIn(relay.baseUrl());
        // The connection is counted even when the handshake is never answered.
        QTRY_COMPARE_WITH_TIMEOUT(relay.connectionCount(), 1, 10000);
        if (confirms) {
            QTRY_VERIFY_WITH_TIMEOUT(relay.handshakeDone(), 10000);
            relay.sendText("{\"type\":\"hostConnected\"}");
            QVERIFY(waitConnected(*client));
        }
        QTRY_COMPARE_WITH_TIMEOUT(client->statusMessage(), failedText, 10000);
        QVERIFY(!client->isWebSocketConnected());
        // Exactly one error line with that reason, and then a second connection shows the usual
        // reconnect.
        QCOMPARE(m_log->count(errorLine + reason), 1);
        // Then the usual reconnect.
        QTRY_COMPARE_WITH_TIMEOUT(relay.connectionCount(), 2, 10000);
    }

    void oversizedMessagesAreRefused_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("delivered");
        // The limit is 1 MiB: a 1,048,576-byte message is handled, and one byte more is refused.
        QTest::newRow("1 MiB") << qsizetype(1024 * 1024) << true;
        QTest::newRow("1 MiB and a byte") << qsizetype(1024 * 1024 + 1) << false;
    }
    void oversizedMessagesAreRefused() {
        QFETCH(qsizetype, size);
        QFETCH(bool, delivered);
        StubRelayServer relay;
        const auto client = startLoggedIn(relay.baseUrl());
        QStringList received;
        client->setOnActionReceived(
            [&received](const QString& action, const std::optional<QString>& targetId) {
                received.append(describe(action, targetId));
            });
        QVERIFY(waitConnected(*client));

        const QByteArray head = "{\"action\":\"refresh\",\"pad\":\"";
        const QByteArray tail = "\"}";
        // The padding makes head, padding and tail total exactly size bytes.
        relay.sendText(head + QByteArray(size - head.size() - tail.size(), 'p') + tail);
        relay.sendText("{\"action\":\"sentinel\"}");
        if (delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(received, (QStringList{"refresh|-", "sentinel|-"}), 10000);
            QCOMPARE(relay.links().size(), 1);
        } else {
            // The link that carried it is given up and opened again; nothing is delivered.
            QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), 2, 10000);
            QVERIFY(received.isEmpty());
            QCOMPARE(m_log->count(errorLine), 1);
        }
    }

    void slowLinkSkipsSnapshotsUntilItDrains() {
        RawRelayPeer relay(true);
        auto options = testClientOptions(*m_log);
        // This relay never answers a ping: keep the watchdog out of the way.
        options.link.silenceLimit = 60s;
        const auto client = startLoggedIn(relay.baseUrl(), options);
        QTRY_VERIFY_WITH_TIMEOUT(relay.handshakeDone(), 10000);
        relay.sendText("{\"type\":\"hostConnected\"}");
        QVERIFY(waitConnected(*client));

        // With the relay no longer reading, the client's unsent data piles up.
        relay.setReading(false);
        const QString skipped = QStringLiteral("[VelomarCloudClient] The relay link is not keeping up");
        // Each snapshot carries a task of about 300 K characters plus its send number. Up to 200
        // are sent, 20 ms apart, until the client logs that it is skipping.
        const QString bigTask(300 * 1024, u'x');
        int sent = 0;
        while (sent < 200 && !m_log->contains(skipped)) {
            client->sendSnapshot(agentList(bigTask + QString::number(sent)));
            ++sent;
            QTest::qWait(20);
        }
        QVERIFY2(m_log->contains(skipped), "no snapshot was ever skipped");

        relay.setReading(true);
        QTRY_VERIFY_WITH_TIMEOUT(!relay.messages().isEmpty(), 10000);
        // Whatever arrived arrived whole, in order.
        qsizetype before = -1;
        // Waits until 300 ms pass with no new message.
        while (before != relay.messages().size()) {
            before = relay.messages().size();
            QTest::qWait(300);
        }
        // Fewer messages than sends shows snapshots were skipped. Strictly rising numbers show the
        // rest arrived whole, in order and without repeats.
        QVERIFY(relay.messages().size() < sent);
        int previous = -1;
        for (const QByteArray& message : relay.messages()) {
            const auto decoded = decodeCompanionMessage(message);
            QVERIFY(decoded && decoded->agents);
            // Everything after the fixed task is the send number.
            const int number = decoded->agents->first().currentTask->mid(bigTask.size()).toInt();
            QVERIFY(number > previous);
            previous = number;
        }

        // One more snapshot after the relay reads again leads to the drained log line, and it
        // arrives last. The skip line is logged only once for the whole slow spell.
        client->sendSnapshot(agentList(QStringLiteral("after")));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_log->contains(QStringLiteral("[VelomarCloudClient] The relay link has drained")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(relay.messages().last().contains("\"after\""), 10000);
        QCOMPARE(m_log->count(skipped), 1);
    }

    // Addresses from which no link can be formed.
    void invalidLinkAddressIsReported_data() {
        QTest::addColumn<QString>("relayUrl");
        QTest::newRow("scheme only") << "http://";
        QTest::newRow("empty host") << "http:///x";
    }
    void invalidLinkAddressIsReported() {
        QFETCH(QString, relayUrl);
        const auto client = startLoggedIn(relayUrl);
        // The login is still kept, and the status names the address error. It is unchanged after
        // 700 ms, with no error line, so no reconnect is attempted.
        QVERIFY(client->isLoggedIn());
        QCOMPARE(client->statusMessage(), QStringLiteral("WebSocket 地址格式错误"));
        QTest::qWait(700);
        QCOMPARE(client->statusMessage(), QStringLiteral("WebSocket 地址格式错误"));
        QCOMPARE(m_log->count(errorLine), 0);
    }
};

QTEST_GUILESS_MAIN(TestCloudRelayLink)
#include "tst_cloudrelaylink.moc"
