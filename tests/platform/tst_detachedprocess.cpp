/*
 * Tests DetachedProcess against the real report helper, whose path the build supplies as
 * VELOMAR_TEST_REPORTER. start launches it from a Launch that holds program, arguments, working
 * directory, log paths and environment. The test reads back the key=value report the helper
 * appends to its output log through readProcessReport, and waits with processGone until the helper
 * ends. Launches that cannot start must come back with no process id and an error text. isRunning
 * must match a pid to a program only while that process really runs it.
 */
#include "fakes/ProcessReport.h"
#include "platform/DetachedProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Programs started to outlive us: a real helper process reports what it was given.
namespace {

// The helper is both the program that is started and the runtime that isRunning must recognise.
const QString reporter = QStringLiteral(VELOMAR_TEST_REPORTER);

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper only, not from the calling test. A failure here is
// recorded, but the caller goes on.
void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

// The logs go into the folder the program runs in. The test's whole environment is passed on, so
// the helper also sees variables a test inserts afterwards.
DetachedProcess::Launch reporterLaunch(const QString& folder) {
    DetachedProcess::Launch launch;
    launch.program = reporter;
    launch.workingDirectory = folder;
    launch.standardOutputPath = folder + QStringLiteral("/out.log");
    launch.standardErrorPath = folder + QStringLiteral("/err.log");
    launch.environment = QProcessEnvironment::systemEnvironment();
    return launch;
}

} // namespace

class TestDetachedProcess : public QObject {
    Q_OBJECT

private slots:
    void startsInItsOwnSessionWithItsOwnFiles();
    void reportsWhatKeepsItFromStarting_data();
    void reportsWhatKeepsItFromStarting();
    void knowsWhetherTheProgramStillRuns();
};

// The folder name holds a blank, '&', '<', '>' and "%s". The reported cwd must equal it exactly,
// which would fail if the path were split, quoted or formatted on the way.
void TestDetachedProcess::startsInItsOwnSessionWithItsOwnFiles() {
    QTemporaryDir temporary;
    const QString folder = temporary.path() + QStringLiteral("/a folder & <more> %s");
    QVERIFY(QDir().mkpath(folder));
    DetachedProcess::Launch launch = reporterLaunch(folder);
    // A blank inside one argument and an unexpanded $HOME show that each argument reaches the
    // program as it is, with no shell in between.
    launch.arguments = {QStringLiteral("two words"), QStringLiteral("$HOME")};
    launch.environment.insert(QStringLiteral("VELOMAR_REPORT_VALUE"), QStringLiteral("given"));
    // Each log already holds a line before the launch, so the end of the test can check that
    // earlier content is still first.
    writeFile(launch.standardOutputPath, "earlier output\n");
    writeFile(launch.standardErrorPath, "earlier error\n");

    // What this process holds that the program must not get: a descriptor without
    // close-on-exec, an ignored SIGPIPE and a blocked SIGTERM.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Above 2 means the descriptor is not one of the standard three, which the helper leaves out
    // of extra_fds.
    QVERIFY(leaked > 2);
    struct sigaction ignore = {}, previousPipe = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
    sigset_t terminate, previousMask;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &terminate, &previousMask);
    // The guard puts back this process's descriptor, SIGPIPE disposition and signal mask even when
    // a check below fails and returns early.
    const auto restore = qScopeGuard([&] {
        ::close(leaked);
        ::sigaction(SIGPIPE, &previousPipe, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    });

    const DetachedProcess::StartResult started = DetachedProcess::start(launch);
    QVERIFY2(started.processId.has_value(), qPrintable(started.error));
    std::optional<QMap<QString, QString>> report;
    // Both the report and the process's end are polled for up to 10 s each, so the checks below
    // read output from a helper that has finished.
    QTRY_VERIFY_WITH_TIMEOUT((report = readProcessReport(launch.standardOutputPath)).has_value(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(*started.processId), 10000);

    // The pid the launch returned must be the one the helper saw for itself, not that of a process
    // in between.
    QCOMPARE(report->value(QStringLiteral("pid")).toLongLong(), *started.processId);
    QCOMPARE(report->value(QStringLiteral("arg1")), QStringLiteral("two words"));
    QCOMPARE(report->value(QStringLiteral("arg2")), QStringLiteral("$HOME"));
    QVERIFY(!report->contains(QStringLiteral("arg3")));
    QCOMPARE(report->value(QStringLiteral("cwd")), folder);
    QCOMPARE(report->value(QStringLiteral("stdin")), QStringLiteral("/dev/null"));
    QCOMPARE(report->value(QStringLiteral("env_VELOMAR_REPORT_VALUE")), QStringLiteral("given"));
    // Not our child, and in a session of its own: nothing of ours ends it or has to reap it.
    QVERIFY(report->value(QStringLiteral("ppid")).toLongLong() != ::getpid());
    QVERIFY(report->value(QStringLiteral("sid")).toLongLong() != ::getsid(0));
    // waitpid returning -1 confirms that the helper is no child of the test, so the test neither
    // can nor must reap it.
    QCOMPARE(::waitpid(static_cast<pid_t>(*started.processId), nullptr, WNOHANG), -1);
    // An empty list means the /dev/null descriptor opened without close-on-exec did not reach the
    // program. The two zero flags mean the blocked SIGTERM and the ignored SIGPIPE were reset for
    // it.
    QCOMPARE(report->value(QStringLiteral("extra_fds")).trimmed(), QString());
    QCOMPARE(report->value(QStringLiteral("sigterm_blocked")), QStringLiteral("0"));
    QCOMPARE(report->value(QStringLiteral("sigpipe_ignored")), QStringLiteral("0"));

    // Appended after what the logs held; nothing goes through a pipe.
    const QByteArray output = readAll(launch.standardOutputPath);
    // Only the start of the output is compared, because the rest holds values such as pids that
    // differ from run to run.
    QVERIFY2(output.startsWith("earlier output\narg1=two words\n"), output.constData());
    QCOMPARE(readAll(launch.standardErrorPath), QByteArray("earlier error\nreport on standard error\n"));
}

// Each row names one reason to fail and a fragment the error must contain. "temp:" marks a file
// the test writes into the temporary folder without execute permission, and "gone" a sub-folder
// that is never made.
void TestDetachedProcess::reportsWhatKeepsItFromStarting_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory"); // below the temporary folder
    QTest::addColumn<QString>("logFolder");        // likewise
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("missing program") << QStringLiteral("/nonexistent/node") << ""
                                     << ""
                                     << "cannot run the program";
    QTest::newRow("relative program") << QStringLiteral("node") << ""
                                      << ""
                                      << "not absolute";
    QTest::newRow("program not executable") << QStringLiteral("temp:plain-file") << ""
                                            << ""
                                            << "cannot run the program";
    QTest::newRow("missing working directory") << reporter << "gone"
                                               << ""
                                               << "working directory";
    QTest::newRow("missing log folder") << reporter << ""
                                        << "gone"
                                        << "cannot open";
}

// Only the output log moves under logFolder; the error log stays in the temporary folder, so the
// "missing log folder" row fails on the output file.
void TestDetachedProcess::reportsWhatKeepsItFromStarting() {
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(QString, logFolder);
    QFETCH(QString, errorPart);
    QTemporaryDir temporary;
    DetachedProcess::Launch launch = reporterLaunch(temporary.path());
    launch.program = program;
    // mid(5) drops the "temp:" prefix, so "temp:plain-file" becomes <temporary>/plain-file.
    if (program.startsWith(QLatin1String("temp:"))) {
        launch.program = temporary.path() + QLatin1Char('/') + program.mid(5);
        writeFile(launch.program, "#!/bin/sh\n");
    }
    // An empty column leaves the path ending in '/', which still names the temporary folder
    // itself.
    launch.workingDirectory = temporary.path() + QLatin1Char('/') + workingDirectory;
    launch.standardOutputPath = temporary.path() + QLatin1Char('/') + logFolder + QStringLiteral("/out.log");

    const DetachedProcess::StartResult started = DetachedProcess::start(launch);
    QVERIFY(!started.processId.has_value());
    QVERIFY2(started.error.contains(errorPart), qPrintable(started.error));
    // A program that did start would have written its report.
    QVERIFY(!readProcessReport(launch.standardOutputPath).has_value());
}

// VELOMAR_REPORT_STAY keeps the helper alive after its report, so isRunning is checked against a
// live process first and against the ended one afterwards.
void TestDetachedProcess::knowsWhetherTheProgramStillRuns() {
    QTemporaryDir temporary;
    DetachedProcess::Launch launch = reporterLaunch(temporary.path());
    launch.environment.insert(QStringLiteral("VELOMAR_REPORT_STAY"), QStringLiteral("1"));
    const DetachedProcess::StartResult started = DetachedProcess::start(launch);
    QVERIFY2(started.processId.has_value(), qPrintable(started.error));
    const qint64 pid = *started.processId;
    // The guard ends the helper at scope end, so a failing check does not leave it sleeping after
    // the test.
    const auto stop = qScopeGuard([pid] { endProcess(pid); });
    // Waiting for the report ensures the helper has exec'd the program before isRunning compares
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(readProcessReport(launch.standardOutputPath).has_value(), 10000);

    QVERIFY(DetachedProcess::isRunning(pid, reporter));
    // The runtime named through a link is the same runtime.
    const QString link = temporary.path() + QStringLiteral("/runtime-link");
    QVERIFY(QFile::link(reporter, link));
    QVERIFY(DetachedProcess::isRunning(pid, link));
    // The same pid running another program is not ours.
    QVERIFY(!DetachedProcess::isRunning(pid, QStringLiteral("/bin/sh")));
    QVERIFY(!DetachedProcess::isRunning(pid, QStringLiteral("/nonexistent/node")));
    // Pids 0 and -1 must give false rather than be looked up.
    QVERIFY(!DetachedProcess::isRunning(0, reporter));
    QVERIFY(!DetachedProcess::isRunning(-1, reporter));

    QVERIFY(endProcess(pid));
    QVERIFY(!DetachedProcess::isRunning(pid, reporter));

    // A process that exited but was not reaped yet no longer runs anything: a fork of this
    // test runs the test's own program until it exits.
    const QString self = QCoreApplication::applicationFilePath();
    QVERIFY(DetachedProcess::isRunning(::getpid(), self));
    // The child leaves through _exit straight away, so it runs no test-framework code or atexit
    // handlers. Until reaped it stays a zombie.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    QVERIFY(zombie > 0);
    // The zombie is reaped at scope end, after the checks below have looked at it.
    const auto reap = qScopeGuard([zombie] { ::waitpid(zombie, nullptr, 0); });
    // processGone already counts the zombie as gone while its /proc folder still exists, so
    // isRunning must not rely on that folder alone.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(zombie), 10000);
    QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(zombie)));
    QVERIFY(!DetachedProcess::isRunning(zombie, self));
}

QTEST_GUILESS_MAIN(TestDetachedProcess)
#include "tst_detachedprocess.moc"
