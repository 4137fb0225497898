#include "CompanionTestClient.h"
#include "LogCapture.h"

#include "companion/VelomarCompanionServer.h"
#include "platform/Host.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <functional>
#include <memory>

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

// The "_velomar._tcp" services as one long-running avahi-browse reports them: a resolved
// service ("=" line) is added or updated, a removed one ("-" line) dropped. Reading its lines
// as they come is far quicker than a browse that dumps the daemon's view and ends (avahi-browse
// -t waits about a second before it knows it has seen everything).
//
// avahi-browse resolves a service once, when it appears: one that keeps its name and only moves
// to another port (the server's does when it restarts, and so does a new server taking the
// name of one just gone) can go on showing its old port. restart() starts over with a fresh
// browse, which resolves everything anew.
class ServiceBrowser {
public:
    ServiceBrowser() {
        m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    }
    ~ServiceBrowser() { stop(); }
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    bool start() {
        m_services.clear();
        m_pending.clear();
        m_process.start(QStringLiteral("avahi-browse"),
                        {QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("_velomar._tcp")});
        m_running.start();
        return m_process.waitForStarted();
    }
    bool restart() {
        stop();
        return start();
    }
    // Milliseconds since the browse began.
    qint64 age() const { return m_running.elapsed(); }

    std::optional<BrowsedService> onPort(quint16 port) const {
        for (const BrowsedService& service : m_services) {
            if (service.port == port)
                return service;
        }
        return std::nullopt;
    }

private:
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    void readLines() {
        m_pending += m_process.readAllStandardOutput();
        qsizetype feed;
        while ((feed = m_pending.indexOf('\n')) >= 0) {
            handleLine(m_pending.left(feed));
            m_pending.remove(0, feed + 1);
        }
    }

    // =;interface;protocol;name;type;domain;host;address;port;txt  (resolved)
    // -;interface;protocol;name;type;domain                          (removed)
    void handleLine(const QByteArray& line) {
        const QList<QByteArray> fields = line.split(';');
        if (fields.size() < 6)
            return;
        const QByteArray key = fields.mid(1, 5).join(';');
        if (fields[0] == "=" && fields.size() >= 9) {
            m_services.insert(key, {unescapeBrowsedName(QString::fromUtf8(fields[3])),
                                    QString::fromUtf8(fields[4]), static_cast<quint16>(fields[8].toUInt())});
        } else if (fields[0] == "-") {
            m_services.remove(key);
        }
    }

    QProcess m_process;
    QElapsedTimer m_running;
    QByteArray m_pending;
    QMap<QByteArray, BrowsedService> m_services;
};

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
// A condition that has not held for this long gets a fresh browse (see ServiceBrowser).
constexpr qint64 freshBrowseAfterMs = 1000;
// A fresh browse has reported the daemon's current view by then (a few tens of milliseconds
// here); until then its empty list is not taken for "nothing is advertised".
constexpr qint64 settleMs = 200;

enum class StartOver { whenStalled, never };

// Takes the browser's news until the condition holds or the time is up. A wait for a service
// to go away never starts over: the browser reports every removal, and a fresh browse could
// only blur when it happened.
bool waitForBrowsed(ServiceBrowser& browser, const std::function<bool(const ServiceBrowser&)>& condition,
                    StartOver startOver = StartOver::whenStalled) {
    QDeadlineTimer deadline(browseTimeoutMs);
    QElapsedTimer sinceFresh;
    sinceFresh.start();
    for (;;) {
        if (browser.age() >= settleMs && condition(browser))
            return true;
        if (deadline.hasExpired())
            return false;
        if (startOver == StartOver::whenStalled && sinceFresh.elapsed() >= freshBrowseAfterMs) {
            if (!browser.restart())
                return false;
            sinceFresh.restart();
        }
        QTest::qWait(20);
    }
}

} // namespace

class TestCompanionAdvertising : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void advertisedOnceTheBusIsReachable(); // first: see inside
    void advertisesNameTypeAndPort();
    void followsPortAndWithdrawsOnStop();
    void renamedWhenTheNameIsTaken();

private:
    QTemporaryDir m_busDir;
    std::unique_ptr<ServiceBrowser> m_browser;
};

void TestCompanionAdvertising::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("avahi-browse")).isEmpty())
        QSKIP("avahi-browse is not installed (Debian package avahi-utils)");
    if (QProcess::execute(QStringLiteral("avahi-daemon"), {QStringLiteral("--check")}) != 0)
        QSKIP("avahi-daemon is not running on the system bus; `make test` starts one where it can");
    // Made before any test points this process at another bus address: the browser keeps the
    // environment it was made with, and so the system bus, also when it starts over.
    m_browser = std::make_unique<ServiceBrowser>();
    QVERIFY(m_browser->start());
}

void TestCompanionAdvertising::cleanupTestCase() {
    m_browser.reset();
}

void TestCompanionAdvertising::advertisesNameTypeAndPort() {
    AdvertisedServer f;
    QVERIFY(f.start());

    std::optional<BrowsedService> found;
    QVERIFY(waitForBrowsed(*m_browser, [&](const ServiceBrowser& browsed) {
        return (found = browsed.onPort(f.server.port())).has_value();
    }));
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
    QVERIFY(waitForBrowsed(*m_browser,
                           [&](const ServiceBrowser& browsed) { return browsed.onPort(first).has_value(); }));

    // Another free port, chosen by the system.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::Any, 0));
    const quint16 second = probe.serverPort();
    probe.close();
    f.server.start(second);
    QTRY_VERIFY(f.server.isRunning() && f.server.port() == second);
    QVERIFY(waitForBrowsed(*m_browser, [&](const ServiceBrowser& browsed) {
        return browsed.onPort(second).has_value() && !browsed.onPort(first).has_value();
    }));

    f.server.stop();
    QTRY_VERIFY(!f.server.isRunning());
    QVERIFY(waitForBrowsed(
        *m_browser, [&](const ServiceBrowser& browsed) { return !browsed.onPort(second).has_value(); },
        StartOver::never));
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
    QVERIFY(waitForBrowsed(*m_browser, [&other](const ServiceBrowser& browsed) {
        if (other.state() != QProcess::Running)
            return true;
        const auto held = browsed.onPort(9);
        return held && held->name == expectedName();
    }));
    if (other.state() != QProcess::Running)
        QSKIP("the name is already advertised by another program here");

    AdvertisedServer f;
    QVERIFY(f.start());
    std::optional<BrowsedService> found;
    QVERIFY(waitForBrowsed(*m_browser, [&](const ServiceBrowser& browsed) {
        return (found = browsed.onPort(f.server.port())).has_value();
    }));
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
    QVERIFY(waitForBrowsed(*m_browser, [&](const ServiceBrowser& browsed) {
        return browsed.onPort(f.server.port()).has_value();
    }));
    QCOMPARE(f.log.count(QStringLiteral("[Velomar Host] Bonjour service not advertised: ")), 1);
}

QTEST_GUILESS_MAIN(TestCompanionAdvertising)
#include "tst_companionadvertising.moc"
