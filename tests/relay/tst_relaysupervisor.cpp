/*
 * Drives VelomarCloudRelaySupervisor through ensureRunning and checks the outcome sent with its
 * finished signal, its log lines, the jobs a RecordingServiceManager received and the files left
 * under a TestHome. Each test builds Options through options(), which points the runtime search at
 * a copy of a reporter program named node and writes a source script for the port. The supervisor
 * then runs against a StubStatusServer that answers with a chosen status, or against a closed
 * port. Spawned processes are identified by the pid in the spawn log line, and scope guards end
 * them. The last test checks relaySupervisorSetting, which reads the on/off switch and the port
 * from an environment.
 */
#include "StubStatusServer.h"

#include "fakes/ProcessReport.h"
#include "fakes/RecordingServiceManager.h"
#include "fakes/TestHome.h"
#include "platform/DetachedProcess.h"
#include "relay/VelomarCloudRelaySupervisor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The supervisor's whole sequence against stub status endpoints on loopback ports, a stub
// runtime (a real program that reports how it was started) and a recording service manager.
namespace {

using Supervisor = VelomarCloudRelaySupervisor;
using Outcome = VelomarCloudRelaySupervisor::Outcome;

const QString notRunningLine =
    QStringLiteral("[RelaySupervisor] Cloud relay service is not running. Initiating auto-start...");
// The spawned pid follows this prefix, and LogLines reads it back from there.
const QString spawnedPrefix = QStringLiteral("[RelaySupervisor] Spawned child Process PID: ");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeFile(const QString& path, const QByteArray& contents) {
    // Parent folders are made first, so a script can be written into a relay folder that does not
    // exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

// Every file below the folder, relative to it.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    // QDir::System also lists links and special files, so the "nothing written" checks see every
    // kind of entry.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files += QDir(folder).relativeFilePath(it.next());
    return files;
}

// The supervisor's log lines, with the pid in the spawn line.
struct LogLines {
    QStringList lines;

    // The lambda captures this, so the LogLines must outlive the supervisor holding the sink; each
    // test declares the log before the supervisor for that reason.
    Supervisor::Logger sink() {
        return [this](const QString& line) { lines += line; };
    }
    QList<qint64> spawnedPids() const {
        QList<qint64> pids;
        for (const QString& line : lines) {
            if (line.startsWith(spawnedPrefix))
                pids += line.mid(spawnedPrefix.size()).toLongLong();
        }
        return pids;
    }
    std::optional<qint64> spawnedPid() const {
        const QList<qint64> pids = spawnedPids();
        // Only the first spawn is reported; the tests expect at most one spawn per ensureRunning.
        return pids.isEmpty() ? std::nullopt : std::optional(pids.first());
    }
    // Ends every process the supervisor said it started.
    void endSpawned() const {
        for (qint64 pid : spawnedPids())
            endProcess(pid);
    }
};

Outcome waitForOutcome(QSignalSpy& finished) {
    // Returns at once when the signal has already arrived; otherwise it waits up to 30 seconds and
    // marks a timeout with -1 converted to Outcome.
    if (finished.isEmpty() && !finished.wait(30000))
        return static_cast<Outcome>(-1);
    return finished.first().first().value<Outcome>();
}

} // namespace

class TestRelaySupervisor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void answeringRelayIsLeftAlone_data();
    void answeringRelayIsLeftAlone();
    void silentRelayIsStarted_data();
    void silentRelayIsStarted();
    void relayStartedByTheServiceManagerIsNotSpawnedAgain();
    void noRuntimeWritesNothing();
    void scriptFromTheEarlierRun_data();
    void scriptFromTheEarlierRun();
    void secondSpawnWhileTheFirstRunsStartsNothing();
    void settingFromTheEnvironment_data();
    void settingFromTheEnvironment();

private:
    // Options for a supervisor in `home` watching `port`, with the stub runtime and a source
    // script holding `source` (none when empty).
    Supervisor::Options options(const TestHome& home, quint16 port, const QByteArray& source,
                                std::shared_ptr<ServiceManager> manager, LogLines& log) const;

    QTemporaryDir m_tools; // outside the home: the stub runtime and the script source
    // Absolute path of the stub runtime, set in initTestCase and used as the only runtime
    // candidate.
    QString m_runtime;
};

void TestRelaySupervisor::initTestCase() {
    m_runtime = m_tools.path() + QStringLiteral("/bin/node");
    QVERIFY(QDir().mkpath(m_tools.path() + QStringLiteral("/bin")));
    // The reporter is copied under the name node inside a bin folder, so the supervisor finds it
    // as its runtime and reports it in jobs and spawn checks.
    QVERIFY(QFile::copy(QStringLiteral(VELOMAR_TEST_REPORTER), m_runtime));
}

Supervisor::Options TestRelaySupervisor::options(const TestHome& home, quint16 port, const QByteArray& source,
                                                 std::shared_ptr<ServiceManager> manager,
                                                 LogLines& log) const {
    Q_UNUSED(home);
    Supervisor::Options options;
    options.port = port;
    // The stubs answer at once; the relay's start-up time is what the real second is for.
    options.recheckDelay = std::chrono::milliseconds(100);
    options.nodeSearch.candidates = {m_runtime};
    // Each port gets its own source folder, e.g. port 9000 gives source-9000/server.cjs, so tests
    // do not pick up one another's sources.
    const QString sourcePath =
        m_tools.path() + QStringLiteral("/source-") + QString::number(port) + QStringLiteral("/server.cjs");
    // Removed first, so an empty source really means no file even when an earlier test wrote one
    // for the same port.
    QFile::remove(sourcePath);
    if (!source.isEmpty())
        writeFile(sourcePath, source);
    // The installed path is never written in these tests, so the supervisor always falls through
    // to the per-port source.
    options.scriptSources = {m_tools.path() + QStringLiteral("/installed/server.cjs"), sourcePath};
    options.relay = RelayLocations::standard();
    options.serviceManager = std::move(manager);
    options.log = log.sink();
    return options;
}

void TestRelaySupervisor::answeringRelayIsLeftAlone_data() {
    QTest::addColumn<int>("status");
    // Both 200 and 401 count as a running relay, so neither row leads to an install or a spawn.
    QTest::newRow("200") << 200;
    QTest::newRow("401 without a token") << 401;
}

void TestRelaySupervisor::answeringRelayIsLeftAlone() {
    QFETCH(int, status);
    TestHome home;
    StubStatusServer relay(status);
    const auto manager = std::make_shared<RecordingServiceManager>();
    LogLines log;
    Supervisor supervisor(options(home, relay.port(), "relay", manager, log));
    QSignalSpy finished(&supervisor, &Supervisor::finished);

    supervisor.ensureRunning();

    QCOMPARE(waitForOutcome(finished), Outcome::AlreadyRunning);
    QCOMPARE(
        log.lines,
        QStringList{QStringLiteral("[RelaySupervisor] Cloud relay service is already running on port %1.")
                        .arg(relay.port())});
    // Exactly one request reaches the stub: an answering relay is checked once and not again.
    QCOMPARE(relay.requestLines(), QByteArrayList{"GET /api/device/status HTTP/1.1"});
    QCOMPARE(manager->jobs().size(), 0);
    // An answering relay leaves the home untouched: no relay folder, no script and no unit file.
    QCOMPARE(filesBelow(home.path()), QStringList());
}

void TestRelaySupervisor::silentRelayIsStarted_data() {
    QTest::addColumn<int>("status"); // -2: nothing listens
    QTest::addColumn<bool>("managerFails");

    QTest::newRow("500") << 500 << false;
    QTest::newRow("redirect elsewhere") << 302 << false;
    QTest::newRow("nothing listening") << -2 << false;
    QTest::newRow("accepts, never answers") << int(StubStatusServer::silent) << false;
    QTest::newRow("answers, not HTTP") << int(StubStatusServer::notHttp) << false;
    // A failing service manager still leads to a spawn, with one extra log line that carries the
    // manager's message.
    QTest::newRow("service manager fails") << 500 << true;
}

void TestRelaySupervisor::silentRelayIsStarted() {
    QFETCH(int, status);
    QFETCH(bool, managerFails);
    TestHome home;
    StubStatusServer stub(status);
    // For -2 the stub is still made but unused, and the supervisor is pointed at a port nothing
    // listens on.
    const quint16 port = status == -2 ? StubStatusServer::closedPort() : stub.port();
    const auto manager = std::make_shared<RecordingServiceManager>(
        ServiceInstallResult{!managerFails, managerFails ? QStringLiteral("no user bus") : QString()});
    LogLines log;
    Supervisor supervisor(options(home, port, "the relay", manager, log));
    QSignalSpy finished(&supervisor, &Supervisor::finished);

    supervisor.ensureRunning();
    const Outcome outcome = waitForOutcome(finished);
    const auto pid = log.spawnedPid();
    // The guard is set up right after the outcome, so the spawned process is ended even when a
    // later check returns early.
    const auto stop = qScopeGuard([&log] { log.endSpawned(); });

    QCOMPARE(outcome, Outcome::SpawnedChild);
    QStringList expected{notRunningLine};
    if (managerFails)
        expected +=
            QStringLiteral("[RelaySupervisor] The service manager did not start the relay: no user bus");
    QVERIFY(pid.has_value());
    expected += spawnedPrefix + QString::number(*pid);
    QCOMPARE(log.lines, expected);
    // The child pid the supervisor keeps equals the pid it logged.
    QCOMPARE(supervisor.childProcessId(), pid);
    // The first check and the one a second later. (Qt resends a request whose connection
    // closed without an HTTP answer, so that row sees more.)
    if (status != -2 && status != StubStatusServer::notHttp)
        QCOMPARE(stub.requestLines().size(), 2);

    // The job handed to the service manager.
    const RelayLocations relay = RelayLocations::standard();
    // The standard relay folder lies under the home's data folder, so each TestHome gets a fresh
    // one.
    QCOMPARE(relay.directory, home.dataHome() + QStringLiteral("/Velomar/cloud-relay"));
    const QList<ServiceJob> jobs = manager->jobs();
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs[0].label, QStringLiteral("com.velomar.cloudrelay"));
    QCOMPARE(jobs[0].programArguments, (QStringList{m_runtime, relay.script()}));
    QCOMPARE(jobs[0].workingDirectory, relay.directory);
    QCOMPARE(jobs[0].standardOutPath, relay.directory + QStringLiteral("/relay.log"));
    QCOMPARE(jobs[0].standardErrorPath, relay.directory + QStringLiteral("/relay_err.log"));
    // PORT is the only variable put into the job's environment.
    QCOMPARE(jobs[0].environment,
             (QList<QPair<QString, QString>>{{QStringLiteral("PORT"), QString::number(port)}}));
    QCOMPARE(readAll(relay.script()), QByteArray("the relay"));

    // How the fallback started the runtime.
    std::optional<QMap<QString, QString>> report;
    // The reporter runs detached and writes its report to the stdout log, so the check polls until
    // the report can be read.
    QTRY_VERIFY_WITH_TIMEOUT((report = readProcessReport(relay.standardOutLog())).has_value(), 10000);
    QCOMPARE(report->value(QStringLiteral("pid")).toLongLong(), *pid);
    QCOMPARE(report->value(QStringLiteral("arg1")), relay.script());
    // The runtime gets exactly one argument, the installed script, and no second one.
    QVERIFY(!report->contains(QStringLiteral("arg2")));
    QCOMPARE(report->value(QStringLiteral("cwd")), relay.directory);
    // Standard input is taken from /dev/null, so the detached relay reads nothing from the program
    // that started it.
    QCOMPARE(report->value(QStringLiteral("stdin")), QStringLiteral("/dev/null"));
    QCOMPARE(report->value(QStringLiteral("env_PORT")), QString::number(port));
    // The spawned process also gets the relay's data folder, which the service manager job does
    // not list.
    QCOMPARE(report->value(QStringLiteral("env_VELOMAR_RELAY_DATA_DIR")), relay.dataDirectory());
    // Standard error goes to its own log, separate from the report on standard output.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(relay.standardErrorLog()), QByteArray("report on standard error\n"),
                              10000);
}

void TestRelaySupervisor::relayStartedByTheServiceManagerIsNotSpawnedAgain() {
    TestHome home;
    StubStatusServer relay(500);
    const auto manager = std::make_shared<RecordingServiceManager>();
    // The service manager brings the relay up.
    manager->setOnInstall([&relay] { relay.setStatus(401); });
    LogLines log;
    Supervisor supervisor(options(home, relay.port(), "the relay", manager, log));
    QSignalSpy finished(&supervisor, &Supervisor::finished);

    supervisor.ensureRunning();

    QCOMPARE(waitForOutcome(finished), Outcome::StartedByServiceManager);
    QCOMPARE(log.lines,
             (QStringList{notRunningLine,
                          QStringLiteral("[RelaySupervisor] Successfully launched via launchd!")}));
    QCOMPARE(manager->jobs().size(), 1);
    // Neither a child pid nor a stdout log exists, so the fallback spawn never ran.
    QCOMPARE(supervisor.childProcessId(), std::nullopt);
    QVERIFY(!QFile::exists(RelayLocations::standard().standardOutLog()));
}

void TestRelaySupervisor::noRuntimeWritesNothing() {
    TestHome home;
    const QString emptyFolder = m_tools.path() + QStringLiteral("/empty");
    QVERIFY(QDir().mkpath(emptyFolder));
    const auto manager = std::make_shared<RecordingServiceManager>();
    LogLines log;
    Supervisor::Options options =
        this->options(home, StubStatusServer::closedPort(), "the relay", manager, log);
    // Every search route is blocked: a missing node in an empty folder, a home folder that does
    // not exist, no nvm versions and an empty PATH folder.
    options.nodeSearch.candidates = {emptyFolder + QStringLiteral("/node"),
                                     home.path() + QStringLiteral("/.nvm")};
    options.nodeSearch.nvmVersionsDirectory = home.path() + QStringLiteral("/.nvm/versions/node");
    options.nodeSearch.pathDirectories = {emptyFolder};
    Supervisor supervisor(options);
    QSignalSpy finished(&supervisor, &Supervisor::finished);

    supervisor.ensureRunning();

    QCOMPARE(waitForOutcome(finished), Outcome::RuntimeMissing);
    QCOMPARE(
        log.lines,
        (QStringList{notRunningLine,
                     QStringLiteral("[RelaySupervisor] Warning: Node.js runtime not found on this Mac.")}));
    QCOMPARE(manager->jobs().size(), 0);
    // A missing runtime stops the sequence before anything is written: no relay folder, no script
    // copy and no job.
    QCOMPARE(filesBelow(home.path()), QStringList());
    QVERIFY(!QFileInfo::exists(RelayLocations::standard().directory));
}

void TestRelaySupervisor::scriptFromTheEarlierRun_data() {
    QTest::addColumn<QByteArray>("source");   // empty: no source anywhere
    QTest::addColumn<QByteArray>("earlier");  // R/server.cjs before; empty: none
    QTest::addColumn<QByteArray>("expected"); // R/server.cjs after

    // A source that exists always replaces the earlier copy, even when that copy could still run.
    QTest::newRow("the source replaces the earlier copy")
        << QByteArray("new relay") << QByteArray("old relay") << QByteArray("new relay");
    QTest::newRow("no source: the earlier copy runs")
        << QByteArray() << QByteArray("old relay") << QByteArray("old relay");
    QTest::newRow("no source, no earlier copy") << QByteArray() << QByteArray() << QByteArray("(missing)");
}

void TestRelaySupervisor::scriptFromTheEarlierRun() {
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, expected);
    TestHome home;
    const RelayLocations relay = RelayLocations::standard();
    if (!earlier.isEmpty())
        writeFile(relay.script(), earlier);
    StubStatusServer stub(500);
    const auto manager = std::make_shared<RecordingServiceManager>();
    LogLines log;
    Supervisor supervisor(options(home, stub.port(), source, manager, log));
    QSignalSpy finished(&supervisor, &Supervisor::finished);

    supervisor.ensureRunning();
    const Outcome outcome = waitForOutcome(finished);
    const auto stop = qScopeGuard([&log] { log.endSpawned(); });

    // The script's contents are checked in every row, including when the supervisor gave up.
    QCOMPARE(readAll(relay.script()), expected);
    if (expected == "(missing)") {
        // With no script anywhere the supervisor stops with ScriptMissing and hands no job to the
        // service manager.
        QCOMPARE(outcome, Outcome::ScriptMissing);
        QCOMPARE(log.lines,
                 (QStringList{notRunningLine,
                              QStringLiteral("[RelaySupervisor] server.cjs could not be located.")}));
        QCOMPARE(manager->jobs().size(), 0);
    } else {
        QCOMPARE(outcome, Outcome::SpawnedChild);
        QCOMPARE(manager->jobs().size(), 1);
        // The second program argument is the installed script path, not the source it was copied
        // from.
        QCOMPARE(manager->jobs()[0].programArguments.value(1), relay.script());
        QVERIFY(log.spawnedPid().has_value());
    }
}

void TestRelaySupervisor::secondSpawnWhileTheFirstRunsStartsNothing() {
    TestHome home;
    const RelayLocations relay = RelayLocations::standard();
    // spawnChildProcess is called directly here, so the test makes the relay folder itself.
    QVERIFY(QDir().mkpath(relay.directory));
    LogLines log;
    // No service manager and no source are needed, since only spawnChildProcess is exercised.
    Supervisor supervisor(options(home, StubStatusServer::closedPort(), "", nullptr, log));
    // The stub runtime stays until it is ended, like the relay.
    qputenv("VELOMAR_REPORT_STAY", "1");
    const auto unset = qScopeGuard([] { qunsetenv("VELOMAR_REPORT_STAY"); });
    // Declared after the unset guard and so destroyed before it: the spawned processes are ended
    // first and the variable is cleared after.
    const auto stop = qScopeGuard([&log] { log.endSpawned(); });

    QCOMPARE(supervisor.spawnChildProcess(m_runtime, relay.script(), relay.directory), Outcome::SpawnedChild);
    QVERIFY(supervisor.childProcessId().has_value());
    const qint64 first = *supervisor.childProcessId();
    // The report appears only once the stub runtime is running, so the second spawn below finds a
    // live child.
    QTRY_VERIFY_WITH_TIMEOUT(readProcessReport(relay.standardOutLog()).has_value(), 10000);

    QCOMPARE(supervisor.spawnChildProcess(m_runtime, relay.script(), relay.directory),
             Outcome::ChildStillRunning);
    QCOMPARE(supervisor.childProcessId(), first);
    QCOMPARE(log.lines, QStringList{spawnedPrefix + QString::number(first)});
    // A single "done" line shows that the reporter ran only once.
    QCOMPARE(readAll(relay.standardOutLog()).count("done\n"), 1);

    // Once it is gone, the next spawn starts a new one.
    QVERIFY(endProcess(first));
    QCOMPARE(supervisor.spawnChildProcess(m_runtime, relay.script(), relay.directory), Outcome::SpawnedChild);
    QVERIFY(supervisor.childProcessId().has_value());
    // The new child has a new pid, and the log holds two spawn lines.
    QVERIFY(*supervisor.childProcessId() != first);
    QCOMPARE(log.lines.size(), 2);
    // isRunning is checked with the runtime path, so the pid must belong to a process started from
    // that program.
    QVERIFY(DetachedProcess::isRunning(*supervisor.childProcessId(), m_runtime));
}

void TestRelaySupervisor::settingFromTheEnvironment_data() {
    QTest::addColumn<QString>("supervisor"); // "(unset)" leaves the variable out
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("expectedPort");
    QTest::addColumn<bool>("problem");

    // With nothing set the supervisor is on and the port is 8765.
    QTest::newRow("nothing set") << "(unset)"
                                 << "(unset)" << true << 8765 << false;
    QTest::newRow("off") << "off"
                         << "(unset)" << false << 8765 << false;
    // Surrounding spaces and letter case are ignored when the value is read.
    QTest::newRow("OFF with spaces") << " OFF "
                                     << "(unset)" << false << 8765 << false;
    // "0" switches the supervisor off just as "off" does.
    QTest::newRow("0") << "0"
                       << "(unset)" << false << 8765 << false;
    QTest::newRow("on") << "on"
                        << "(unset)" << true << 8765 << false;
    // Empty values act like unset ones and raise no problem.
    QTest::newRow("empty") << ""
                           << "" << true << 8765 << false;
    // A value that is not understood leaves the supervisor on but reports a problem.
    QTest::newRow("not understood stays on") << "maybe"
                                             << "(unset)" << true << 8765 << true;
    QTest::newRow("another port") << "(unset)"
                                  << "9000" << true << 9000 << false;
    QTest::newRow("highest port") << "(unset)"
                                  << "65535" << true << 65535 << false;
    // Port 0 is rejected: the default port 8765 is used and a problem is reported.
    QTest::newRow("port 0") << "(unset)"
                            << "0" << true << 8765 << true;
    QTest::newRow("port too high") << "(unset)"
                                   << "65536" << true << 8765 << true;
    QTest::newRow("port not a number") << "(unset)"
                                       << "relay" << true << 8765 << true;
    QTest::newRow("negative port") << "(unset)"
                                   << "-1" << true << 8765 << true;
    // A leading sign is rejected even though "+80" would be a valid number.
    QTest::newRow("signed port") << "(unset)"
                                 << "+80" << true << 8765 << true;
    QTest::newRow("port with a unit") << "(unset)"
                                      << "80s" << true << 8765 << true;
}

void TestRelaySupervisor::settingFromTheEnvironment() {
    QFETCH(QString, supervisor);
    QFETCH(QString, port);
    QFETCH(bool, enabled);
    QFETCH(int, expectedPort);
    QFETCH(bool, problem);
    // The environment starts empty, so the machine's own variables cannot change the result.
    QProcessEnvironment environment;
    if (supervisor != QLatin1String("(unset)"))
        environment.insert(QStringLiteral("VELOMAR_RELAY_SUPERVISOR"), supervisor);
    if (port != QLatin1String("(unset)"))
        environment.insert(QStringLiteral("VELOMAR_RELAY_PORT"), port);

    const RelaySupervisorSetting setting = relaySupervisorSetting(environment);

    QCOMPARE(setting.enabled, enabled);
    QCOMPARE(int(setting.port), expectedPort);
    // problem must be non-empty exactly in the rows marked true.
    QCOMPARE(!setting.problem.isEmpty(), problem);
}

QTEST_GUILESS_MAIN(TestRelaySupervisor)
#include "tst_relaysupervisor.moc"
