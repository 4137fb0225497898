#include "CompanionTestClient.h"
#include "LogCapture.h"

#include "companion/VelomarCompanionServer.h"
#include "platform/Host.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <functional>

namespace {

// One resolved service as avahi-browse reports it.
struct BrowsedService {
    QString name;
    QString type;
    quint16 port = 0;
};

// avahi-browse's parsable output escapes bytes as \DDD (decimal) and other characters as \c.
QString unescapeBrowsedName(const QString& escaped) {
    const QByteArray in = escaped.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && std::isdigit(static_cast<unsigned char>(in[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(in[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(in[i + 3]))) {
            out.append(static_cast<char>(in.mid(i + 1, 3).toInt()));
            i += 3;
        } else if (in[i] == '\\' && i + 1 < in.size()) {
            out.append(in[++i]);
        } else {
            out.append(in[i]);
        }
    }
    return QString::fromUtf8(out);
}

// The resolved "_velomar._tcp" services the local daemon knows right now.
QList<BrowsedService> browse() {
    QProcess browser;
    browser.start(QStringLiteral("avahi-browse"), {QStringLiteral("-r"), QStringLiteral("-p"),
                                                   QStringLiteral("-t"), QStringLiteral("_velomar._tcp")});
    if (!browser.waitForFinished(15000)) {
        browser.kill();
        browser.waitForFinished();
        return {};
    }
    QList<BrowsedService> services;
    for (const QByteArray& line : browser.readAllStandardOutput().split('\n')) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const QList<QByteArray> fields = line.split(';');
        if (fields.size() < 9 || fields[0] != "=")
            continue;
        services.append({unescapeBrowsedName(QString::fromUtf8(fields[3])), QString::fromUtf8(fields[4]),
                         static_cast<quint16>(fields[8].toUInt())});
    }
    return services;
}

std::optional<BrowsedService> browsedOnPort(quint16 port) {
    for (const BrowsedService& service : browse()) {
        if (service.port == port)
            return service;
    }
    return std::nullopt;
}

QString expectedName() {
    return VelomarCompanionServer::serviceNamePrefix +
           Host::computerName().value_or(VelomarCompanionServer::fallbackComputerName);
}

// A server of its own, advertised through the system's avahi-daemon.
struct AdvertisedServer {
    LogCapture log;
    VelomarCompanionServer server{&createPlatformServiceAdvertiser, log.sink()};

    bool start() {
        server.start(0);
        return QTest::qWaitFor([this] { return server.isRunning(); }, 10000);
    }
};

constexpr int browseTimeoutMs = 30000;

// Asks avahi-browse (about a second per call) until the condition holds or the time is up.
bool waitForBrowsed(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(browseTimeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(200);
    }
    return true;
}

} // namespace

class TestCompanionAdvertising : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void advertisedOnceTheBusIsReachable(); // first: see inside
    void advertisesNameTypeAndPort();
    void followsPortAndWithdrawsOnStop();
    void renamedWhenTheNameIsTaken();

private:
    QTemporaryDir m_busDir;
};

void TestCompanionAdvertising::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("avahi-browse")).isEmpty())
        QSKIP("avahi-browse is not installed (Debian package avahi-utils)");
    if (QProcess::execute(QStringLiteral("avahi-daemon"), {QStringLiteral("--check")}) != 0)
        QSKIP("avahi-daemon is not running on the system bus; `make test` starts one where it can");
}

void TestCompanionAdvertising::advertisesNameTypeAndPort() {
    AdvertisedServer f;
    QVERIFY(f.start());

    std::optional<BrowsedService> found;
    QVERIFY(waitForBrowsed([&] { return (found = browsedOnPort(f.server.port())).has_value(); }));
    QCOMPARE(found->type, QStringLiteral("_velomar._tcp"));
    // Another program on the network may hold the plain name already; then Avahi's rule adds " #n".
    const QRegularExpression name(
        QStringLiteral("^%1( #\\d+)?$").arg(QRegularExpression::escape(expectedName())));
    QVERIFY2(name.match(found->name).hasMatch(), qPrintable(found->name));
    QTRY_VERIFY(
        f.log.contains(QStringLiteral("[Velomar Host] Bonjour service advertised: \"%1\"").arg(found->name)));
}

void TestCompanionAdvertising::followsPortAndWithdrawsOnStop() {
    AdvertisedServer f;
    QVERIFY(f.start());
    const quint16 first = f.server.port();
    QVERIFY(waitForBrowsed([&] { return browsedOnPort(first).has_value(); }));

    // Another free port, chosen by the system.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::Any, 0));
    const quint16 second = probe.serverPort();
    probe.close();
    f.server.start(second);
    QTRY_VERIFY(f.server.isRunning() && f.server.port() == second);
    QVERIFY(waitForBrowsed(
        [&] { return browsedOnPort(second).has_value() && !browsedOnPort(first).has_value(); }));

    f.server.stop();
    QTRY_VERIFY(!f.server.isRunning());
    QVERIFY(waitForBrowsed([&] { return !browsedOnPort(second).has_value(); }));
}

void TestCompanionAdvertising::renamedWhenTheNameIsTaken() {
    // Another program on this host advertises the very name first (on port 9, "discard").
    QProcess other;
    other.start(QStringLiteral("avahi-publish"),
                {QStringLiteral("-s"), expectedName(), QStringLiteral("_velomar._tcp"), QStringLiteral("9")});
    QVERIFY(other.waitForStarted());
    const auto stopOther = qScopeGuard([&other] {
        other.terminate();
        if (!other.waitForFinished(5000)) {
            other.kill();
            other.waitForFinished();
        }
    });
    QVERIFY(waitForBrowsed([&other] {
        if (other.state() != QProcess::Running)
            return true;
        const auto held = browsedOnPort(9);
        return held && held->name == expectedName();
    }));
    if (other.state() != QProcess::Running)
        QSKIP("the name is already advertised by another program here");

    AdvertisedServer f;
    QVERIFY(f.start());
    std::optional<BrowsedService> found;
    QVERIFY(waitForBrowsed([&] { return (found = browsedOnPort(f.server.port())).has_value(); }));
    QVERIFY(found->name != expectedName());
    QVERIFY2(found->name.startsWith(expectedName() + QStringLiteral(" #")), qPrintable(found->name));
    QVERIFY(f.log.contains(
        QStringLiteral("[Velomar Host] Bonjour service name \"%1\" is taken").arg(expectedName())));
}

void TestCompanionAdvertising::advertisedOnceTheBusIsReachable() {
    // The bus address is read once per process, at the first connection: this test runs first
    // and points it at a socket path that does not exist yet.
    const QString systemBus = QStringLiteral("/run/dbus/system_bus_socket");
    if (!QFileInfo::exists(systemBus))
        QSKIP("the system bus does not listen at /run/dbus/system_bus_socket");
    // The link made below stays for the later tests, which keep using this address.
    const QString busPath = m_busDir.filePath(QStringLiteral("bus"));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + busPath.toUtf8());

    AdvertisedServer f;
    QVERIFY(f.start());
    QTRY_COMPARE(f.log.count(QStringLiteral("[Velomar Host] Bonjour service not advertised: ")), 1);
    CompanionTestClient client(f.server.port());
    QVERIFY(client.waitForLines(1));

    // The bus appears at that address; the advertiser's next attempt reaches the daemon.
    QVERIFY(QFile::link(systemBus, busPath));
    QVERIFY(waitForBrowsed([&] { return browsedOnPort(f.server.port()).has_value(); }));
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Bonjour service not advertised: ")), 1);
}

QTEST_GUILESS_MAIN(TestCompanionAdvertising)
#include "tst_companionadvertising.moc"
