#include "StubStatusServer.h"

#include "fakes/ProcessReport.h"
#include "fakes/TestHome.h"
#include "platform/DetachedProcess.h"
#include "relay/VelomarCloudRelaySupervisor.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <csignal>

// The real relay (build/cloud-relay/server.cjs on the real Node.js), started by the real
// sequence on a machine without a user bus: systemctl fails, the detached fallback runs it.
// Every relay started here is ended by its pid.
namespace {

using Supervisor = VelomarCloudRelaySupervisor;
using Outcome = VelomarCloudRelaySupervisor::Outcome;

const QString relayScript = QStringLiteral(VELOMAR_TEST_RELAY_SCRIPT);
const QString spawnedPrefix = QStringLiteral("[RelaySupervisor] Spawned child Process PID: ");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of a program's output that are complete so far.
QByteArrayList wholeLines(const QByteArray& output) {
    QByteArrayList lines = output.split('\n');
    lines.removeLast();
    return lines;
}

bool hasWholeLineStartingWith(const QByteArray& output, const QByteArray& start) {
    const QByteArrayList lines = wholeLines(output);
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QByteArray& line) { return line.startsWith(start); });
}

QList<qint64> spawnedPids(const QString& output) {
    QList<qint64> pids;
    static const QRegularExpression spawned(QStringLiteral("Spawned child Process PID: (\\d+)"));
    for (auto it = spawned.globalMatch(output); it.hasNext();)
        pids += it.next().captured(1).toLongLong();
    return pids;
}

// Ends every relay the output says was started; false when one would not go.
bool endSpawned(const QString& output) {
    bool allGone = true;
    for (qint64 pid : spawnedPids(output))
        allGone = endProcess(pid) && allGone;
    return allGone;
}

// The HTTP status of the relay's status endpoint on the port; 0 when nothing answers.
int statusOn(quint16 port) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/device/status").arg(port)));
    request.setTransferTimeout(5000);
    QNetworkReply* reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

// Processes whose working directory is the folder.
QList<qint64> processesIn(const QString& folder) {
    QList<qint64> found;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget() == canonical)
            found += pid;
    }
    return found;
}

// No user bus for systemctl to reach, on any machine: it fails as on a headless server.
class WithoutUserBus {
public:
    explicit WithoutUserBus(const QString& runtimeDirectory)
        : m_bus(qgetenv("DBUS_SESSION_BUS_ADDRESS")), m_runtime(qgetenv("XDG_RUNTIME_DIR")) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QDir().mkpath(runtimeDirectory);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDirectory));
    }
    ~WithoutUserBus() {
        if (!m_bus.isNull())
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        qputenv("XDG_RUNTIME_DIR", m_runtime);
    }

private:
    QByteArray m_bus;
    QByteArray m_runtime;
};

} // namespace

class TestRelayFallback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void realRelayRunsDetachedAndOutlivesTheSupervisor();
    void headlessProgramStartsTheRelay_data();
    void headlessProgramStartsTheRelay();
};

void TestRelayFallback::initTestCase() {
    if (!QFile::exists(relayScript))
        QSKIP("the relay is not built (node or npm missing)");
    if (!findNodePath(NodeSearch::standard()))
        QSKIP("no Node.js runtime");
}

void TestRelayFallback::realRelayRunsDetachedAndOutlivesTheSupervisor() {
    TestHome home;
    const WithoutUserBus noBus(home.path() + QStringLiteral("/run"));
    const quint16 port = StubStatusServer::closedPort();
    QStringList lines;
    Supervisor::Options options = Supervisor::Options::standard(port);
    options.scriptSources = {relayScript};
    options.log = [&lines](const QString& line) { lines += line; };
    const RelayLocations relay = options.relay;
    const QString node = *findNodePath(options.nodeSearch);
    auto supervisor = std::make_unique<Supervisor>(options);
    QSignalSpy finished(supervisor.get(), &Supervisor::finished);

    supervisor->ensureRunning();
    QVERIFY(finished.wait(30000));
    const auto stop = qScopeGuard([&lines] { QVERIFY(endSpawned(lines.join(QLatin1Char('\n')))); });
    const QList<qint64> pids = spawnedPids(lines.join(QLatin1Char('\n')));
    QCOMPARE(pids.size(), 1);
    const std::optional<qint64> pid = pids.first();

    QCOMPARE(finished.first().first().value<Outcome>(), Outcome::SpawnedChild);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].startsWith(
                 QLatin1String("[RelaySupervisor] The service manager did not start the relay: systemctl")),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], spawnedPrefix + QString::number(*pid));
    QVERIFY(
        QFile::exists(home.configHome() + QStringLiteral("/systemd/user/com.velomar.cloudrelay.service")));
    QCOMPARE(readAll(relay.script()), readAll(relayScript));

    // The relay comes up on the port it was given, in its folder, on the runtime found.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(relay.standardOutLog())
                                 .contains(QStringLiteral("[CloudRelay] ready (port %1)").arg(port).toUtf8()),
                             20000);
    QCOMPARE(statusOn(port), 401);
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(*pid)).symLinkTarget(),
             QFileInfo(relay.directory).canonicalFilePath());
    QVERIFY(DetachedProcess::isRunning(*pid, node));
    QVERIFY(QFileInfo(relay.dataDirectory()).isDir());

    // A second spawn while it runs starts nothing.
    QCOMPARE(supervisor->spawnChildProcess(node, relay.script(), relay.directory),
             Outcome::ChildStillRunning);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(processesIn(relay.directory), QList<qint64>{*pid});

    // The relay outlives the supervisor, and the next one finds it running.
    supervisor.reset();
    QVERIFY(!processGone(*pid));
    QCOMPARE(statusOn(port), 401);
    Supervisor next(options);
    QSignalSpy nextFinished(&next, &Supervisor::finished);
    next.ensureRunning();
    QVERIFY(nextFinished.wait(30000));
    QCOMPARE(nextFinished.first().first().value<Outcome>(), Outcome::AlreadyRunning);
    QCOMPARE(
        lines.last(),
        QStringLiteral("[RelaySupervisor] Cloud relay service is already running on port %1.").arg(port));

    // Ended by its pid, it stops serving.
    QVERIFY(endProcess(*pid));
    QCOMPARE(statusOn(port), 0);
}

void TestRelayFallback::headlessProgramStartsTheRelay_data() {
    QTest::addColumn<QString>("supervisorSetting");
    QTest::newRow("supervisor on") << "on";
    QTest::newRow("supervisor off") << "off";
}

void TestRelayFallback::headlessProgramStartsTheRelay() {
    QFETCH(QString, supervisorSetting);
    TestHome home;
    const WithoutUserBus noBus(home.path() + QStringLiteral("/run"));
    const quint16 port = StubStatusServer::closedPort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELOMAR_RELAY_SUPERVISOR"), supervisorSetting);
    environment.insert(QStringLiteral("VELOMAR_RELAY_PORT"), QString::number(port));

    QProcess velomar;
    velomar.setProcessEnvironment(environment);
    velomar.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&velomar, &QProcess::readyRead, this, [&] { output += velomar.readAll(); });
    velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--headless")});
    QVERIFY(velomar.waitForStarted());
    std::optional<qint64> relayPid;
    const auto stop = qScopeGuard([&] {
        if (velomar.state() != QProcess::NotRunning) {
            velomar.kill();
            velomar.waitForFinished();
        }
        QVERIFY(endSpawned(QString::fromUtf8(output)));
        if (QTest::currentTestFailed())
            qInfo().noquote() << "velomar --headless said:\n" << output;
    });

    const RelayLocations relay{home.dataHome() + QStringLiteral("/Velomar/cloud-relay")};
    if (supervisorSetting == QLatin1String("on")) {
        QTRY_COMPARE_WITH_TIMEOUT(spawnedPids(QString::fromUtf8(output)).size(), 1, 30000);
        relayPid = spawnedPids(QString::fromUtf8(output)).first();
        QTRY_COMPARE_WITH_TIMEOUT(statusOn(port), 401, 20000);
        // The build tree's relay, copied into the relay folder.
        QCOMPARE(readAll(relay.script()), readAll(relayScript));
    } else {
        // The LAN server starts on a thread of its own, so its line and the supervisor's come in
        // either order, each of them whole. Once both are out the program is serving and past
        // the point where it would have started the relay.
        QTRY_VERIFY_WITH_TIMEOUT(
            hasWholeLineStartingWith(output, "[Velomar Host] NWListener stateUpdateHandler: ready (port "),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            wholeLines(output).contains("[RelaySupervisor] Turned off by VELOMAR_RELAY_SUPERVISOR."), 20000);
    }

    ::kill(static_cast<pid_t>(velomar.processId()), SIGTERM);
    QVERIFY(velomar.waitForFinished(10000));
    QCOMPARE(velomar.exitCode(), 0);

    if (relayPid) {
        // The relay keeps running after the program has quit.
        QVERIFY(!processGone(*relayPid));
        QCOMPARE(statusOn(port), 401);
    } else {
        QVERIFY(!output.contains("Cloud relay service"));
        QVERIFY(!QFileInfo::exists(relay.directory));
        QCOMPARE(statusOn(port), 0);
    }
}

QTEST_GUILESS_MAIN(TestRelayFallback)
#include "tst_relayfallback.moc"
