/*
 * Tests SystemdServiceManager::installAndStart against a shell-script systemctl and, where one is
 * installed, the real systemctl. The stub logs every command line and its own pid into the
 * temporary folder, then runs a per-row body that succeeds, fails, hangs or kills itself. Each
 * test then checks the result flag and detail text, the logged calls in order, the unit file on
 * disk, and that the last stub process is gone. One test checks that a job the manager refuses
 * leaves an earlier unit untouched and never reaches systemctl.
 */
#include "fakes/ProcessReport.h"
#include "platform/linux/SystemdServiceManager.h"
#include "platform/linux/SystemdUnitFile.h"

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The systemd user manager as the relay's keeper: the unit file it writes and the systemctl
// command lines it runs, against a stub systemctl (a real shell script) and the real one.
namespace {

using namespace std::chrono_literals;

// The job every test installs; its label gives both the unit file name (label plus ".service") and
// the argument the data rows expect `enable --now` to receive.
ServiceJob relayJob() {
    ServiceJob job;
    job.label = QStringLiteral("com.velomar.cloudrelay");
    job.description = QStringLiteral("Velomar cloud relay");
    job.programArguments = {QStringLiteral("/usr/bin/node"), QStringLiteral("/home/ann/relay/server.cjs")};
    job.workingDirectory = QStringLiteral("/home/ann/relay");
    job.standardOutPath = QStringLiteral("/home/ann/relay/relay.log");
    job.standardErrorPath = QStringLiteral("/home/ann/relay/relay_err.log");
    return job;
}

// An empty array stands for a missing or unreadable file, so an absent calls file compares as "no
// commands run".
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A systemctl that records each command line and its pid, then behaves as `body` says for
// the command in $2 ("daemon-reload" or "enable").
QString writeStubSystemctl(const QString& folder, const QByteArray& body) {
    const QString path = folder + QStringLiteral("/systemctl");
    QFile file(path);
    // An empty path signals failure; callers catch it with QVERIFY before handing it to the
    // manager.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // `$*` joins all arguments with spaces, so a run is logged as e.g. "--user daemon-reload";
    // `$$` is overwritten on each run, so the pid file holds only the last invocation; the row's
    // body runs after both records are written.
    file.write("#!/bin/sh\n"
               "echo \"$*\" >> '" +
               QFile::encodeName(folder) +
               "/calls'\n"
               "echo $$ > '" +
               QFile::encodeName(folder) + "/pid'\n" + body);
    file.close();
    // Owner read, write and execute only: the manager can run it directly as a program.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

class TestSystemdServiceManager : public QObject {
    Q_OBJECT

private slots:
    void installsAndStartsTheUnit_data();
    void installsAndStartsTheUnit();
    void keepsTheEarlierUnitWhenTheJobCannotBeWritten();
    void reportsTheRealSystemctlWithoutAUserBus();
};

// Each row gives the stub body, the expected outcome, the exact command lines the stub must have
// logged in order, and a substring the detail must contain (an empty one matches any detail).
void TestSystemdServiceManager::installsAndStartsTheUnit_data() {
    QTest::addColumn<QByteArray>("stubBody");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<QString>("detailPart");

    const QString reload = QStringLiteral("--user daemon-reload");
    const QString enable = QStringLiteral("--user enable --now com.velomar.cloudrelay.service");
    QTest::newRow("both succeed") << QByteArray("exit 0\n") << true << QStringList{reload, enable}
                                  << QString();
    // The stub fails for every command, so only daemon-reload is logged: the manager stops at the
    // first failing step and never tries enable.
    QTest::newRow("no bus") << QByteArray("echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n")
                            << false << QStringList{reload}
                            << QStringLiteral(
                                   "systemctl --user daemon-reload: exit status 1: Failed to connect to bus");
    // `$1` is "--user", so `$2` is the subcommand; reload passes and only enable fails, with
    // stderr carried into the detail.
    QTest::newRow("enable refused")
        << QByteArray("[ \"$2\" = enable ] && { echo 'Unit file is masked.' >&2; exit 1; }\nexit 0\n")
        << false << QStringList{reload, enable}
        << QStringLiteral("enable --now com.velomar.cloudrelay.service: exit status 1: Unit file is masked.");
    // Ended by its handle once the timeout passes; `exec` so that the pid recorded is the
    // very process that has to go.
    QTest::newRow("never answers") << QByteArray("exec sleep 600\n") << false << QStringList{reload}
                                   << QStringLiteral("daemon-reload: no answer within");
    // A shell killed by signal 9 leaves no exit status to quote, so only the command prefix is
    // required in the detail.
    QTest::newRow("killed") << QByteArray("kill -9 $$\n") << false << QStringList{reload}
                            << QStringLiteral("daemon-reload: ");
}

void TestSystemdServiceManager::installsAndStartsTheUnit() {
    QFETCH(QByteArray, stubBody);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QString, detailPart);
    QTemporaryDir temporary;
    SystemdServiceManager::Options options;
    options.unitDirectory = temporary.path() + QStringLiteral("/config/systemd/user");
    options.systemctl = writeStubSystemctl(temporary.path(), stubBody);
    // The short timeout keeps the "never answers" row under a second instead of waiting out the
    // 600 s sleep.
    options.commandTimeout = 500ms;
    QVERIFY(!options.systemctl.isEmpty());

    const ServiceInstallResult result = SystemdServiceManager(options).installAndStart(relayJob());

    QCOMPARE(result.succeeded, succeeds);
    QVERIFY2(result.detail.contains(detailPart), qPrintable(result.detail));
    // SkipEmptyParts drops the empty piece after the final newline, leaving one entry per logged
    // call.
    QCOMPARE(QString::fromUtf8(readAll(temporary.path() + QStringLiteral("/calls")))
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             expectedCalls);
    // The unit is in place whatever systemctl made of it.
    QCOMPARE(readAll(options.unitDirectory + QStringLiteral("/com.velomar.cloudrelay.service")),
             *systemdUnitFile(relayJob()));
    // Nothing the manager started is left running.
    const qint64 lastPid = readAll(temporary.path() + QStringLiteral("/pid")).trimmed().toLongLong();
    QVERIFY(lastPid > 0);
    QVERIFY(processGone(lastPid));
}

void TestSystemdServiceManager::keepsTheEarlierUnitWhenTheJobCannotBeWritten() {
    QTemporaryDir temporary;
    SystemdServiceManager::Options options;
    options.unitDirectory = temporary.path();
    options.systemctl = writeStubSystemctl(temporary.path(), "exit 0\n");
    const QString unitPath = temporary.path() + QStringLiteral("/com.velomar.cloudrelay.service");
    QFile earlier(unitPath);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("[Service]\nExecStart=/usr/bin/node /old/server.cjs\n");
    earlier.close();

    ServiceJob job = relayJob();
    // A line break here would add a second directive line to the unit; the manager must refuse the
    // job before writing anything.
    job.workingDirectory = QStringLiteral("/home/ann/relay\nExecStartPre=/bin/rm -rf /home/ann");
    const ServiceInstallResult result = SystemdServiceManager(options).installAndStart(job);

    QVERIFY(!result.succeeded);
    QVERIFY(!result.detail.isEmpty());
    QCOMPARE(readAll(unitPath), QByteArray("[Service]\nExecStart=/usr/bin/node /old/server.cjs\n"));
    // No calls file proves systemctl was never run for the refused job.
    QVERIFY(!QFile::exists(temporary.path() + QStringLiteral("/calls")));
}

void TestSystemdServiceManager::reportsTheRealSystemctlWithoutAUserBus() {
    if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
        QSKIP("systemctl is not installed");
    // Make sure there is no user bus to reach, whatever machine this runs on.
    QTemporaryDir temporary;
    // A null QByteArray marks a variable that was unset, so the guard can leave it unset rather
    // than set it empty.
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // An empty temporary folder as the runtime directory holds no user bus socket for systemctl to
    // find.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temporary.path()));
    // The guard runs on every exit, including the early returns of failed QVERIFYs, and, being
    // declared after `temporary`, before that folder is removed.
    const auto restore = qScopeGuard([&] {
        if (!savedBus.isNull())
            qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    });

    SystemdServiceManager::Options options;
    options.unitDirectory = temporary.path() + QStringLiteral("/systemd/user");
    const ServiceInstallResult result = SystemdServiceManager(options).installAndStart(relayJob());

    QVERIFY(!result.succeeded);
    // Starting with "exit status" shows the real systemctl ran and exited non-zero instead of
    // timing out.
    QVERIFY2(result.detail.startsWith(QLatin1String("systemctl --user daemon-reload: exit status")),
             qPrintable(result.detail));
    // The unit file is written before systemctl is asked, so it stays even when the bus is out of
    // reach.
    QVERIFY(QFile::exists(options.unitDirectory + QStringLiteral("/com.velomar.cloudrelay.service")));
}

QTEST_GUILESS_MAIN(TestSystemdServiceManager)
#include "tst_systemdservicemanager.moc"
