/*
 * Runs VelomarCompanionServer end to end over loopback. Each client gets a snapshot line when it
 * connects and every broadcast as an update line, and command envelopes sent by clients reach the
 * action callback on the main thread. Further tests cover how commands are framed, with or without
 * line feeds, and a listener retry that happens once at most. They also check stop and restart on
 * the same port and the limits: 64 KiB per line, 10 commands per second per client, 32 clients
 * with idle ones evicted, and closing peers that stop reading. ServerFixture gives each test its
 * own server and log, ActionRecorder records the callback, and StuckPeer is a raw socket that
 * never reads.
 */
#include "CompanionTestClient.h"
#include "LogCapture.h"

#include "companion/VelomarCompanionServer.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString none = QStringLiteral("<none>");

// A server of its own on the loopback interface, logging into `log`, not advertised.
struct ServerFixture {
    LogCapture log;
    VelomarCompanionServer server{nullptr, log.sink()};

    ServerFixture() { server.setListenAddress(QHostAddress::LocalHost); }

    // Port 0 asks for any free port. The wait of up to 10 s is needed because the server reports
    // running only after its listener becomes ready, not when start returns.
    bool start(quint16 preferredPort = 0) {
        server.start(preferredPort);
        return QTest::qWaitFor([this] { return server.isRunning(); }, 10000);
    }
};

// Commands as the callback saw them ("action|target", "<none>" for no target), and whether
// every call came on the main thread.
struct ActionRecorder {
    QStringList actions;
    bool allOnMainThread = true;

    void attach(VelomarCompanionServer& server) {
        // Checks the thread on every call, so a single call from a worker thread leaves
        // allOnMainThread false for good.
        server.setOnActionReceived([this](QString action, std::optional<QString> targetId) {
            allOnMainThread =
                allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            actions << action + QLatin1Char('|') + targetId.value_or(none);
        });
    }
};

// The id is name + "_com.example." + the lowercased name, so "Ab" gives "Ab_com.example.ab", the
// form agentIds is compared against. The task is set only when non-empty, so the default call
// leaves it unset.
AIAgentApp agent(const QString& name, const QString& task = {}) {
    QImage icon(16, 16, QImage::Format_RGB32);
    icon.fill(Qt::darkCyan);
    AIAgentApp app(name + QStringLiteral("_com.example.") + name.toLower(), name, name,
                   QStringLiteral("com.example.") + name.toLower(), QStringLiteral("/opt/") + name, 0, icon);
    app.isRunning = true;
    app.pid = 4242;
    app.cpuPercent = 2.5;
    app.activity.state = AgentState::idle;
    if (!task.isEmpty())
        app.activity.currentTask = task;
    return app;
}

QString typeOf(const nlohmann::json& message) {
    if (!message.is_object() || !message.contains("type") || !message.at("type").is_string())
        return {};
    return QString::fromStdString(message.at("type").get<std::string>());
}

QStringList agentIds(const nlohmann::json& message) {
    QStringList ids;
    for (const auto& item : message.at("agents"))
        ids << QString::fromStdString(item.at("id").get<std::string>());
    return ids;
}

// The caller must pass a line that ends in its line feed, since chopped(1) drops the last byte
// whatever it is.
QByteArray withoutFeed(const QByteArray& line) {
    return line.chopped(1);
}

// A command line of exactly `length` bytes before its line feed, padded in its target.
QByteArray commandOfLength(qsizetype length) {
    // Relies on the empty target's closing quote and the closing brace being the last two bytes of
    // bare. Dropping them, adding length − bare.size() 'x's and then "\"}\n" gives bare.size() − 2
    // + (length − bare.size()) + 3 = length + 1 bytes, which is length before the feed.
    const QByteArray bare = withoutFeed(commandLine("launch", ""));
    return bare.left(bare.size() - 2) + QByteArray(length - bare.size(), 'x') + "\"}\n";
}

// A peer that connects and then never reads, with a small receive window so that the
// server's output piles up quickly.
class StuckPeer {
public:
    // SO_RCVBUF is set before connecting so the small window already applies when the connection
    // is set up. Connecting to loopback completes at once, and the peer never calls recv
    // afterwards.
    explicit StuckPeer(quint16 port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 4096;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the descriptor is what ends this connection. Copying is deleted so the descriptor is
    // closed only once.
    ~StuckPeer() { ::close(m_fd); }
    StuckPeer(const StuckPeer&) = delete;
    StuckPeer& operator=(const StuckPeer&) = delete;
    bool connected() const { return m_connected; }

private:
    int m_fd;
    bool m_connected = false;
};

} // namespace

class TestVelomarCompanionServer : public QObject {
    Q_OBJECT

private slots:
    void snapshotCarriesLatestBroadcast();
    void everyClientReceivesEachUpdate();
    void commands_data();
    void commands();
    void commandsWithoutLineFeed_data();
    void commandsWithoutLineFeed();
    void unfinishedLastCommandCountsAtEndOfStream();
    void commandsOverTheRateAreDropped();

    void preferredPortTakenRetriesOnAnyPort();
    void listenerFailureRetriesOnceAtMost_data();
    void listenerFailureRetriesOnceAtMost();
    void listenerThatCannotBeCreatedIsNotRetried();
    void clientCountFollowsPeersOnMainThread();
    void stopClosesEveryClientAndKeepsPort();

    void lineLength_data();
    void lineLength();
    void endlessLineClosesOnlyThatClient();
    void clientLimit_data();
    void clientLimit();
    void clientThatStopsReadingIsClosed();
};

void TestVelomarCompanionServer::snapshotCarriesLatestBroadcast() {
    ServerFixture f;
    QVERIFY(f.start());

    CompanionTestClient early(f.server.port());
    QVERIFY(early.waitForLines(1));
    const nlohmann::json first = early.message(0);
    QCOMPARE(typeOf(first), QStringLiteral("snapshot"));
    QVERIFY(first.at("agents").is_array());
    QVERIFY(first.at("agents").empty());
    early.close();
    // Waiting for the count to reach 0 makes sure the broadcast below happens with no client
    // connected.
    QTRY_COMPARE(f.server.connectedClientsCount(), 0);

    // With nobody connected the list is still remembered for the next client.
    f.server.broadcast({agent(QStringLiteral("Cursor")), agent(QStringLiteral("Goose"))});
    CompanionTestClient late(f.server.port());
    QVERIFY(late.waitForLines(1));
    QCOMPARE(typeOf(late.message(0)), QStringLiteral("snapshot"));
    QCOMPARE(agentIds(late.message(0)), QStringList({QStringLiteral("Cursor_com.example.cursor"),
                                                     QStringLiteral("Goose_com.example.goose")}));
}

void TestVelomarCompanionServer::everyClientReceivesEachUpdate() {
    ServerFixture f;
    QVERIFY(f.start());
    CompanionTestClient a(f.server.port());
    CompanionTestClient b(f.server.port());
    QVERIFY(a.waitForLines(1));
    QVERIFY(b.waitForLines(1));

    f.server.broadcast({agent(QStringLiteral("Cursor"))});
    f.server.broadcast({agent(QStringLiteral("Goose")), agent(QStringLiteral("Cursor"))});
    // Three lines each: the snapshot plus the two updates, in the order they were broadcast.
    QVERIFY(a.waitForLines(3));
    QVERIFY(b.waitForLines(3));

    // One encoding for everyone: the very same bytes.
    QCOMPARE(a.lines().mid(1), b.lines().mid(1));
    QCOMPARE(typeOf(a.message(1)), QStringLiteral("update"));
    QCOMPARE(agentIds(a.message(1)), QStringList({QStringLiteral("Cursor_com.example.cursor")}));
    QCOMPARE(agentIds(a.message(2)), QStringList({QStringLiteral("Goose_com.example.goose"),
                                                  QStringLiteral("Cursor_com.example.cursor")}));
}

// Each row gives the separate writes a client makes and the "action|target" strings expected, in
// order. The rows cover framing (several commands per write, blank lines, CRLF, splits across
// writes) and envelope checks. A line without a type, with a string timestamp, with a numeric
// target or without an action produces nothing and does not close the connection.
void TestVelomarCompanionServer::commands_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("expected");

    const QByteArray terminate = commandLine("terminate", "Cursor_com.example.cursor");
    const QByteArray activate = commandLine("activate", "com.example.goose");
    const QStringList both{QStringLiteral("terminate|Cursor_com.example.cursor"),
                           QStringLiteral("activate|com.example.goose")};

    QTest::newRow("two in one write") << QList<QByteArray>{terminate + activate} << both;
    QTest::newRow("blank lines between and around")
        << QList<QByteArray>{"\n\n" + terminate + "\n\n\n" + activate + "\n"} << both;
    QTest::newRow("second without line feed until the next write")
        << QList<QByteArray>{terminate + withoutFeed(activate), "\n"} << both;
    const QByteArray refresh = commandLine("refresh");
    QTest::newRow("one command split across two writes")
        << QList<QByteArray>{refresh.left(20), refresh.mid(20)}
        << QStringList{QStringLiteral("refresh|") + none};
    // Splits at byte 64, inside the target's multi-byte characters as the row name says, so the
    // server has to buffer raw bytes and decode only whole lines.
    QTest::newRow("split inside a multi-byte character")
        << QList<QByteArray>{commandLine("launch", "代理").left(64), commandLine("launch", "代理").mid(64)}
        << QStringList{QStringLiteral("launch|代理")};
    QTest::newRow("no target") << QList<QByteArray>{refresh}
                               << QStringList{QStringLiteral("refresh|") + none};
    // The type value is not compared: even a line typed "snapshot" is carried out when it holds an
    // action.
    QTest::newRow("any type is a command")
        << QList<QByteArray>{R"({"type":"snapshot","timestamp":3,"action":"terminateAll","targetId":"x"})"
                             "\n"}
        << QStringList{QStringLiteral("terminateAll|x")};
    QTest::newRow("carriage return before the line feed")
        << QList<QByteArray>{withoutFeed(refresh) + "\r\n"} << QStringList{QStringLiteral("refresh|") + none};
    QTest::newRow("no type: ignored")
        << QList<QByteArray>{R"({"timestamp":1.5,"action":"terminate","targetId":"a"})"
                             "\n"}
        << QStringList{};
    QTest::newRow("only action and target: ignored")
        << QList<QByteArray>{R"({"action":"terminate","targetId":"a"})"
                             "\n"}
        << QStringList{};
    QTest::newRow("string timestamp: ignored")
        << QList<QByteArray>{R"({"type":"command","timestamp":"now","action":"terminate"})"
                             "\n"}
        << QStringList{};
    QTest::newRow("numeric target: ignored")
        << QList<QByteArray>{R"({"type":"command","timestamp":1,"action":"launch","targetId":7})"
                             "\n"}
        << QStringList{};
    QTest::newRow("no action: ignored") << QList<QByteArray>{R"({"type":"hello","timestamp":1})"
                                                             "\n"}
                                        << QStringList{};
    // Plain text, an unfinished object, an array, a bare string and the trailing "}{" are each a
    // line of their own. Each is skipped without affecting the command line between them.
    QTest::newRow("malformed lines around a command")
        << QList<QByteArray>{"not json\n{\"type\":\n[1,2]\n\"text\"\n" + terminate + "}{\n"}
        << QStringList{QStringLiteral("terminate|Cursor_com.example.cursor")};
}

void TestVelomarCompanionServer::commands() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, expected);

    ServerFixture f;
    ActionRecorder recorder;
    recorder.attach(f.server);
    QVERIFY(f.start());
    CompanionTestClient client(f.server.port());
    QVERIFY(client.waitForLines(1));

    for (const QByteArray& bytes : writes) {
        client.send(bytes);
        // Gives the server a chance to read each write on its own.
        QTest::qWait(30);
    }
    // A last command marks the end: everything before it has been handled by then.
    client.send(commandLine("sentinel"));
    QTRY_VERIFY(recorder.actions.contains(QStringLiteral("sentinel|") + none));

    // Removes the sentinel so that only the row's own commands are compared.
    recorder.actions.removeLast();
    QCOMPARE(recorder.actions, expected);
    QVERIFY(recorder.allOnMainThread);
    // Bad lines must not cost the client its connection.
    QVERIFY(client.isConnected());
    QCOMPARE(f.server.connectedClientsCount(), 1);
}

// The last command has no line feed; the server must still carry it out when the peer closes,
// after the first command and in order.
void TestVelomarCompanionServer::unfinishedLastCommandCountsAtEndOfStream() {
    ServerFixture f;
    ActionRecorder recorder;
    recorder.attach(f.server);
    QVERIFY(f.start());
    CompanionTestClient client(f.server.port());
    QVERIFY(client.waitForLines(1));

    client.send(commandLine("terminate", "a") + withoutFeed(commandLine("launch", "b")));
    client.close();

    QTRY_COMPARE(f.server.connectedClientsCount(), 0);
    QTRY_COMPARE(recorder.actions, QStringList({QStringLiteral("terminate|a"), QStringLiteral("launch|b")}));
}

// Peers that send each message as one JSON text without a line feed, on a connection that
// stays open: each message is carried out as soon as it is whole, once.
void TestVelomarCompanionServer::commandsWithoutLineFeed_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("expected");

    const QByteArray terminate = withoutFeed(commandLine("terminate", "Cursor_com.example.cursor"));
    const QByteArray activate = withoutFeed(commandLine("activate", "com.example.goose"));
    const QStringList both{QStringLiteral("terminate|Cursor_com.example.cursor"),
                           QStringLiteral("activate|com.example.goose")};

    QTest::newRow("one command") << QList<QByteArray>{terminate} << both.mid(0, 1);
    QTest::newRow("two in separate writes") << QList<QByteArray>{terminate, activate} << both;
    QTest::newRow("split in two writes")
        << QList<QByteArray>{terminate.left(25), terminate.mid(25)} << both.mid(0, 1);
    // One byte per write, so the server sees a partial object on every read and must wait until
    // the last byte completes it.
    QTest::newRow("split after every byte") << [&] {
        QList<QByteArray> bytes;
        for (const char c : activate)
            bytes << QByteArray(1, c);
        return bytes;
    }() << both.mid(1);
    QTest::newRow("two back to back in one write") << QList<QByteArray>{terminate + activate} << both;
    QTest::newRow("white space around")
        << QList<QByteArray>{" \r\t" + terminate + "  ", "\t" + activate} << both;
    // Braces, brackets and an escaped quote inside string values must not end the object early.
    // Finding the end of an object therefore has to skip over quoted text, including escaped
    // quotes.
    QTest::newRow("braces, brackets and quotes inside strings")
        << QList<QByteArray>{R"({"type":"c}","timestamp":1,"action":"launch","targetId":"a}]\"{[b"})"}
        << QStringList{QStringLiteral("launch|a}]\"{[b")};
    QTest::newRow("after a line that did not decode")
        << QList<QByteArray>{"not json\n", terminate} << both.mid(0, 1);
    // The line feed ends the unfinished object as a bad line. The buffer then starts fresh, and
    // the later complete object still counts.
    QTest::newRow("an unfinished object ended by a line feed is dropped")
        << QList<QByteArray>{R"({"type":"c","timestamp":1,"action":"refresh",)"
                             "\n",
                             activate}
        << both.mid(1);
    // "junk" makes the rest of its line bad, including the object that follows it. Only the object
    // after the next line feed is carried out.
    QTest::newRow("junk before an object on the same line skips that line")
        << QList<QByteArray>{"junk" + terminate, "\n" + activate} << both.mid(1);
    // Valid JSON with nested braces, but not a message envelope: it is dropped whole, and the
    // object after it starts cleanly.
    QTest::newRow("an object that is no envelope is dropped, the next one counts")
        << QList<QByteArray>{R"({"hello":{"nested":[1,{"x":"}"}]}})", activate} << both.mid(1);
}

void TestVelomarCompanionServer::commandsWithoutLineFeed() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, expected);

    ServerFixture f;
    ActionRecorder recorder;
    recorder.attach(f.server);
    QVERIFY(f.start());
    CompanionTestClient client(f.server.port());
    QVERIFY(client.waitForLines(1));

    for (const QByteArray& bytes : writes) {
        client.send(bytes);
        // Long per-byte rows pause only 1 ms per write to keep the test short.
        QTest::qWait(writes.size() > 10 ? 1 : 30);
    }
    // Nothing follows: no line feed, no end of stream.
    QTRY_COMPARE(recorder.actions, expected);
    QVERIFY(client.isConnected());
    // Carried out once: neither later nor at the end of the stream a second time.
    QTest::qWait(200);
    client.close();
    QTRY_COMPARE(f.server.connectedClientsCount(), 0);
    QCOMPARE(recorder.actions, expected);
    QVERIFY(recorder.allOnMainThread);
}

// Sends 25 commands in one write. The first 10 run in order, and the other 15 are dropped and
// counted in one log line. The other client's two refreshes still go through, since each client
// has its own rate. After 1.1 s the flooder is heard again, and the log still holds a single
// "Dropped" line.
void TestVelomarCompanionServer::commandsOverTheRateAreDropped() {
    ServerFixture f;
    ActionRecorder recorder;
    recorder.attach(f.server);
    QVERIFY(f.start());
    CompanionTestClient flooder(f.server.port());
    CompanionTestClient other(f.server.port());
    QVERIFY(flooder.waitForLines(1));
    QVERIFY(other.waitForLines(1));

    QByteArray burst;
    for (int i = 0; i < 25; ++i)
        burst += commandLine("launch", QByteArray::number(i).constData());
    flooder.send(burst);
    const QString dropped =
        QStringLiteral("[Velomar Host] Dropped 15 commands over the limit of 10 per second");
    QTRY_VERIFY(f.log.contains(dropped));
    QCOMPARE(recorder.actions.size(), 10);
    QCOMPARE(recorder.actions.first(), QStringLiteral("launch|0"));
    QCOMPARE(recorder.actions.last(), QStringLiteral("launch|9"));

    // Each client has a rate of its own.
    other.send(commandLine("refresh") + commandLine("refresh"));
    QTRY_COMPARE(recorder.actions.size(), 12);

    // A second later the flooder is heard again; the drops were told in one line.
    QTest::qWait(1100);
    flooder.send(commandLine("terminateAll"));
    QTRY_COMPARE(recorder.actions.size(), 13);
    QCOMPARE(recorder.actions.last(), QStringLiteral("terminateAll|") + none);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Dropped ")), 1);
    QVERIFY(flooder.isConnected());
}

// A listening QTcpServer holds the preferred port. Starting there fails once and then retries once
// on any port. The ready log line then carries the new port, which new clients can reach.
void TestVelomarCompanionServer::preferredPortTakenRetriesOnAnyPort() {
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = occupant.serverPort();

    ServerFixture f;
    f.server.start(taken);

    QTRY_VERIFY(f.server.isRunning());
    QVERIFY(f.server.port() != 0);
    QVERIFY(f.server.port() != taken);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] NWListener stateUpdateHandler: failed(")), 1);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Listener failed: ")), 1);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Retrying on any available port...")), 1);
    QVERIFY(
        f.log.lines().contains(QStringLiteral("[Velomar Host] NWListener stateUpdateHandler: ready (port %1)")
                                   .arg(f.server.port())));

    CompanionTestClient client(f.server.port());
    QVERIFY(client.waitForLines(1));
    QCOMPARE(typeOf(client.message(0)), QStringLiteral("snapshot"));
}

void TestVelomarCompanionServer::listenerFailureRetriesOnceAtMost_data() {
    QTest::addColumn<quint16>("preferredPort");
    QTest::addColumn<int>("retries");
    QTest::newRow("any port: no retry") << quint16(0) << 0;
    QTest::newRow("preferred port: one retry on any port") << quint16(58240) << 1;
}

// Every listen fails, so a preferred port of 0 gets no retry and a nonzero one gets exactly one.
// Each failed attempt logs both the failed state and "Listener failed". Afterwards the server is
// not running and reports port 0.
void TestVelomarCompanionServer::listenerFailureRetriesOnceAtMost() {
    QFETCH(quint16, preferredPort);
    QFETCH(int, retries);

    // An address of no interface here: every listen fails, whatever the port.
    const QHostAddress foreign(QStringLiteral("203.0.113.77"));
    // The address must not belong to this machine, otherwise listening could succeed.
    if (QNetworkInterface::allAddresses().contains(foreign))
        QSKIP("203.0.113.77 belongs to this machine");
    ServerFixture f;
    f.server.setListenAddress(foreign);
    f.server.start(preferredPort);

    QTRY_COMPARE(f.log.count(QStringLiteral("[Velomar Host] Listener failed: ")), 1 + retries);
    // Well past the retry delay: nothing more comes.
    QTest::qWait(500);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Listener failed: ")), 1 + retries);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Retrying on any available port...")), retries);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] NWListener stateUpdateHandler: failed(")),
             1 + retries);
    QVERIFY(!f.server.isRunning());
    QCOMPARE(f.server.port(), quint16(0));
}

// Starts and stops the server first, so there is a known port that a failed start must leave
// unchanged. The test then uses up every free file descriptor so that creating the listener fails
// outright. That path must log "Failed to start", skip both the retry and the "Listener failed"
// line, and keep the old port.
void TestVelomarCompanionServer::listenerThatCannotBeCreatedIsNotRetried() {
    ServerFixture f;
    QVERIFY(f.start());
    const quint16 port = f.server.port();
    f.server.stop();
    QTRY_VERIFY(!f.server.isRunning());

    // No descriptor left for a new socket: the listener cannot even be made.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    // fcntl with F_GETFD fails on a closed descriptor, so highest ends as the largest open
    // descriptor below 4096.
    for (int fd = 0; fd < 4096; ++fd)
        highest = fcntl(fd, F_GETFD) != -1 ? fd : highest;
    rlimit tight = saved;
    // If the highest open descriptor is 20, the limit becomes 21, so no descriptor can be opened
    // above 20.
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    QList<int> fillers;
    // dup returns the lowest free descriptor, so this fills every gap up to the limit and stops
    // when dup fails.
    for (int fd; (fd = dup(STDERR_FILENO)) != -1;)
        fillers << fd;
    f.server.start(port);
    const bool logged = QTest::qWaitFor(
        [&f] { return f.log.contains(QStringLiteral("[Velomar Host] Failed to start NWListener: ")); });
    // Descriptors and the limit are restored before any check, so a failing QVERIFY2 cannot leave
    // the process unable to open files.
    for (int fd : fillers)
        ::close(fd);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY2(logged, qPrintable(f.log.lines().join(QLatin1Char('\n'))));

    QTest::qWait(300);
    QVERIFY(!f.server.isRunning());
    QCOMPARE(f.server.port(), port);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Retrying on any available port...")), 0);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Listener failed: ")), 0);
}

// Both signals record the thread they arrive on. The client count must change once per connect and
// disconnect, for an orderly close as well as an abort.
void TestVelomarCompanionServer::clientCountFollowsPeersOnMainThread() {
    ServerFixture f;
    QList<QThread*> threads;
    connect(&f.server, &VelomarCompanionServer::connectedClientsCountChanged, this,
            [&threads] { threads << QThread::currentThread(); });
    connect(&f.server, &VelomarCompanionServer::isRunningChanged, this,
            [&threads] { threads << QThread::currentThread(); });
    QSignalSpy counts(&f.server, &VelomarCompanionServer::connectedClientsCountChanged);
    QVERIFY(f.start());

    CompanionTestClient a(f.server.port());
    CompanionTestClient b(f.server.port());
    QTRY_COMPARE(f.server.connectedClientsCount(), 2);
    a.close();
    QTRY_COMPARE(f.server.connectedClientsCount(), 1);
    b.socket().abort();
    QTRY_COMPARE(f.server.connectedClientsCount(), 0);

    // The four emissions follow the count 1, 2, 1, 0; the second and third values are checked
    // here.
    QCOMPARE(counts.size(), 4);
    QCOMPARE(counts.at(1).at(0).toInt(), 2);
    QCOMPARE(counts.at(2).at(0).toInt(), 1);
    for (QThread* thread : threads)
        QCOMPARE(thread, QCoreApplication::instance()->thread());
}

// Stopping must disconnect every client, log "cancelled" once and keep the port number. Starting
// again on that port must then accept new clients with a snapshot.
void TestVelomarCompanionServer::stopClosesEveryClientAndKeepsPort() {
    ServerFixture f;
    QVERIFY(f.start());
    const quint16 port = f.server.port();
    CompanionTestClient a(port);
    CompanionTestClient b(port);
    QTRY_COMPARE(f.server.connectedClientsCount(), 2);

    f.server.stop();
    QTRY_VERIFY(!f.server.isRunning());
    QTRY_COMPARE(f.server.connectedClientsCount(), 0);
    QTRY_VERIFY(!a.isConnected() && !b.isConnected());
    QCOMPARE(f.server.port(), port);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] NWListener stateUpdateHandler: cancelled")), 1);
    // A new client on the old port cannot connect, which shows the listener is really closed.
    QCOMPARE(CompanionTestClient(port).waitForConnected(), false);

    // And it comes back on the same port, serving new clients.
    QVERIFY(f.start(port));
    QCOMPARE(f.server.port(), port);
    CompanionTestClient c(port);
    QVERIFY(c.waitForLines(1));
}

// The limit counts the bytes before the line feed: 65536 is accepted, and 65537 closes the client.
void TestVelomarCompanionServer::lineLength_data() {
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("64 KiB exactly") << qsizetype(64 * 1024) << true;
    QTest::newRow("one byte more") << qsizetype(64 * 1024 + 1) << false;
}

void TestVelomarCompanionServer::lineLength() {
    QFETCH(qsizetype, length);
    QFETCH(bool, accepted);

    ServerFixture f;
    ActionRecorder recorder;
    recorder.attach(f.server);
    QVERIFY(f.start());
    CompanionTestClient client(f.server.port());
    QVERIFY(client.waitForLines(1));

    const QByteArray line = commandOfLength(length);
    QCOMPARE(line.size(), length + 1);
    // In pieces, as a slow peer would send it.
    for (qsizetype offset = 0; offset < line.size(); offset += 10000)
        client.send(line.mid(offset, 10000));

    if (accepted) {
        client.send(commandLine("sentinel"));
        QTRY_COMPARE(recorder.actions.size(), 2);
        // The padding is all 'x', so the accepted action's target starts with "xxx".
        QVERIFY(recorder.actions.at(0).startsWith(QStringLiteral("launch|xxx")));
        QCOMPARE(f.server.connectedClientsCount(), 1);
    } else {
        QTRY_VERIFY(!client.isConnected());
        QTRY_COMPARE(f.server.connectedClientsCount(), 0);
        QVERIFY(recorder.actions.isEmpty());
        QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Closing companion client")), 1);
    }
}

// Sends up to 64 chunks of 16 KiB, 1 MiB in all, with no line feed. The flooder must be closed on
// length alone, before any line ends. The bystander keeps its place and still receives the next
// update.
void TestVelomarCompanionServer::endlessLineClosesOnlyThatClient() {
    ServerFixture f;
    QVERIFY(f.start());
    CompanionTestClient flooder(f.server.port());
    CompanionTestClient bystander(f.server.port());
    QVERIFY(flooder.waitForLines(1));
    QVERIFY(bystander.waitForLines(1));

    const QByteArray chunk(16 * 1024, 'x');
    for (int i = 0; i < 64 && flooder.isConnected(); ++i) {
        flooder.send(chunk);
        QTest::qWait(5);
    }
    QTRY_VERIFY(!flooder.isConnected());
    QTRY_COMPARE(f.server.connectedClientsCount(), 1);

    f.server.broadcast({agent(QStringLiteral("Cursor"))});
    QVERIFY(bystander.waitForLines(2));
    QCOMPARE(typeOf(bystander.message(1)), QStringLiteral("update"));
}

// All 32 places taken: a newcomer replaces the client connected longest that never sent a
// line, so the one real companion can always get in; when every client has spoken it is refused.
void TestVelomarCompanionServer::clientLimit_data() {
    QTest::addColumn<QList<int>>("speakers"); // clients (in order of connection) that sent a line
    QTest::addColumn<int>("replaced");        // the client that makes room; -1: the newcomer is refused
    QTest::newRow("nobody spoke: the first client") << QList<int>{} << 0;
    QTest::newRow("the first ones spoke: the oldest idle one") << QList<int>{0, 1, 3} << 2;
    QList<int> all;
    for (int i = 0; i < 32; ++i)
        all << i;
    QTest::newRow("everyone spoke: the newcomer is refused") << all << -1;
}

void TestVelomarCompanionServer::clientLimit() {
    QFETCH(QList<int>, speakers);
    QFETCH(int, replaced);

    // The 32 clients wait for their snapshots one by one, so their index in the vector matches the
    // order in which they were accepted.
    ServerFixture f;
    QVERIFY(f.start());
    std::vector<std::unique_ptr<CompanionTestClient>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<CompanionTestClient>(f.server.port()));
        // Accepted in this order.
        QVERIFY(clients.back()->waitForLines(1));
    }
    QTRY_COMPARE(f.server.connectedClientsCount(), 32);
    for (int i : speakers)
        clients[i]->send(i % 2 ? QByteArray("any line counts\n") : commandLine("refresh"));
    // The lines have been read once a last command from the newest speaker came through.
    if (!speakers.isEmpty()) {
        ActionRecorder recorder;
        recorder.attach(f.server);
        clients[speakers.last()]->send(commandLine("sentinel"));
        QTRY_VERIFY(recorder.actions.contains(QStringLiteral("sentinel|") + none));
    }

    CompanionTestClient newcomer(f.server.port());
    // When refused, the newcomer is disconnected without a snapshot, one closing line is logged
    // and all 32 earlier clients stay connected.
    if (replaced < 0) {
        QTRY_COMPARE(newcomer.socket().state(), QAbstractSocket::UnconnectedState);
        QVERIFY(newcomer.lines().isEmpty());
        QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Closing new companion client")), 1);
        for (const auto& client : clients)
            QVERIFY(client->isConnected());
    } else {
        QVERIFY(newcomer.waitForLines(1));
        QCOMPARE(typeOf(newcomer.message(0)), QStringLiteral("snapshot"));
        QTRY_VERIFY(!clients[replaced]->isConnected());
        for (int i = 0; i < 32; ++i)
            QVERIFY2(i == replaced || clients[i]->isConnected(), qPrintable(QString::number(i)));
        QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Closing companion client")), 1);
        QVERIFY(f.log.lines().filter(QStringLiteral("to make room for")).size() == 1);
    }
    // Either way the server ends up at the limit of 32 again.
    QTRY_COMPARE(f.server.connectedClientsCount(), 32);

    // A place given up by a client is taken by the next one.
    clients[31]->close();
    QTRY_COMPARE(f.server.connectedClientsCount(), 31);
    CompanionTestClient next(f.server.port());
    QVERIFY(next.waitForLines(1));
    QTRY_COMPARE(f.server.connectedClientsCount(), 32);
}

// StuckPeer never reads and has a small receive window, so the server's unsent output for it keeps
// growing with each big update until the server closes it. The loop stops after 400 updates at
// most. Waiting for the reader on every round shows that a client that does read is never
// affected.
void TestVelomarCompanionServer::clientThatStopsReadingIsClosed() {
    ServerFixture f;
    QVERIFY(f.start());
    CompanionTestClient reader(f.server.port());
    QVERIFY(reader.waitForLines(1));
    StuckPeer stuck(f.server.port());
    QVERIFY(stuck.connected());
    QTRY_COMPARE(f.server.connectedClientsCount(), 2);

    // About 256 KiB per update: the stuck peer's backlog passes the bound after a few dozen.
    const QList<AIAgentApp> big{agent(QStringLiteral("Cursor"), QString(256 * 1024, QLatin1Char('t')))};
    int sent = 0;
    while (f.server.connectedClientsCount() == 2 && sent < 400) {
        f.server.broadcast(big);
        ++sent;
        QVERIFY(reader.waitForLines(1 + sent));
    }
    QCOMPARE(f.server.connectedClientsCount(), 1);
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Closing companion client")), 1);
    QVERIFY(f.log.lines().filter(QStringLiteral("stopped reading")).size() == 1);

    f.server.broadcast({agent(QStringLiteral("Goose"))});
    QVERIFY(reader.waitForLines(2 + sent));
    // Index 0 is the snapshot and indexes 1 to sent hold the big updates, so the update sent after
    // the peer was closed is at 1 + sent.
    QCOMPARE(agentIds(reader.message(1 + sent)), QStringList{QStringLiteral("Goose_com.example.goose")});
}

QTEST_GUILESS_MAIN(TestVelomarCompanionServer)
#include "tst_velomarcompanionserver.moc"
