/*
 * Runs the companion server on loopback and checks the parts that depend on the operating system.
 * An accepted socket must have TCP keep-alive on with a 5-second idle time. The test finds that
 * socket by scanning this process's descriptors for the one whose peer is the test client's port.
 * With the system bus address pointed at a path that does not exist, the server must still serve
 * clients and log its advertising failure once, even after restarting on a new port.
 */
#include "CompanionTestClient.h"
#include "LogCapture.h"

#include "companion/VelomarCompanionServer.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// The LAN server with this platform's pieces: the socket options of accepted connections and
// the advertiser when no system bus can be reached. (With a system bus and avahi-daemon:
// tst_companionadvertising.)
namespace {

// The server side of a loopback connection in this process: the descriptor whose peer is the
// given local port.
std::optional<int> acceptedDescriptorFor(quint16 serverPort, quint16 clientPort) {
    // Starts at 3 to skip the standard streams. getsockname rules out non-sockets and non-IPv4
    // sockets, and getpeername rules out the listening socket, which has no peer.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        // The client's own descriptor has the ports the other way round (local is the client port,
        // peer is the server port), so only the server side of this one connection matches.
        if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort)
            return fd;
    }
    return std::nullopt;
}

QString typeOf(const nlohmann::json& message) {
    if (!message.is_object() || !message.contains("type") || !message.at("type").is_string())
        return {};
    return QString::fromStdString(message.at("type").get<std::string>());
}

} // namespace

class TestCompanionPlatform : public QObject {
    Q_OBJECT

private slots:
    void acceptedConnectionsUseKeepAlive();
    void runsUnadvertisedWithoutSystemBus();
};

void TestCompanionPlatform::acceptedConnectionsUseKeepAlive() {
    LogCapture log;
    VelomarCompanionServer server{nullptr, log.sink()};
    server.setListenAddress(QHostAddress::LocalHost);
    server.start(0);
    QTRY_VERIFY(server.isRunning());
    CompanionTestClient client(server.port());
    // The first line proves the server has accepted the connection and written its snapshot, so
    // the accepted descriptor exists and its options are already set.
    QVERIFY(client.waitForLines(1));

    const auto fd = acceptedDescriptorFor(server.port(), client.socket().localPort());
    QVERIFY(fd);
    int keepAlive = 0, idle = 0;
    socklen_t size = sizeof keepAlive;
    QCOMPARE(getsockopt(*fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
    size = sizeof idle;
    QCOMPARE(getsockopt(*fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
    QCOMPARE(keepAlive, 1);
    // TCP_KEEPIDLE is counted in seconds.
    QCOMPARE(idle, 5);
}

void TestCompanionPlatform::runsUnadvertisedWithoutSystemBus() {
    QTemporaryDir nowhere;
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The socket path lies inside an empty temporary directory, so connecting to the bus fails.
    // The old value is saved so it can be restored once the server is gone.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.filePath(QStringLiteral("no-bus")).toUtf8());
    {
        LogCapture log;
        // Passing createPlatformServiceAdvertiser, instead of the null factory the other tests
        // use, makes the advertising step actually run and fail.
        VelomarCompanionServer server(&createPlatformServiceAdvertiser, log.sink());
        server.setListenAddress(QHostAddress::LocalHost);
        server.start(0);
        QTRY_VERIFY(server.isRunning());
        QTRY_COMPARE(log.count(QStringLiteral("[Velomar Host] Bonjour service not advertised: ")), 1);

        CompanionTestClient client(server.port());
        QVERIFY(client.waitForLines(1));
        QCOMPARE(typeOf(client.message(0)), QStringLiteral("snapshot"));

        // A new port while still unadvertised: no second line.
        server.start(0);
        // Waits for the listener's second ready line, which marks the restart as finished, before
        // checking that no new advertising failure was logged.
        QTRY_COMPARE(log.count(QStringLiteral("[Velomar Host] NWListener stateUpdateHandler: ready")), 2);
        QTRY_VERIFY(server.isRunning());
        QCOMPARE(log.count(QStringLiteral("[Velomar Host] Bonjour service not advertised: ")), 1);
    }
    // isNull tells unset apart from set-to-empty, so a variable that was unset before is removed
    // again rather than left empty.
    if (saved.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
}

QTEST_GUILESS_MAIN(TestCompanionPlatform)
#include "tst_companionplatform.moc"
