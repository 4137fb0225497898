#include "fakes/FilePermissionsEnforced.h"
#include "fakes/TestHome.h"
#include "manager/DailyUsageStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

// The program itself, `velomar --headless`, with a store it cannot write or cannot read: it
// says so in one line, keeps running, ends normally on SIGTERM, and leaves the file as it was.
class TestDailyUsageProgram : public QObject {
    Q_OBJECT

private slots:
    void storeSurvivesFaults_data();
    void storeSurvivesFaults();
};

namespace {

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished();
}

} // namespace

void TestDailyUsageProgram::storeSurvivesFaults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line"); // the start of the one line the program logs
    // A service manager may set a file-size limit; past it, writing raises SIGXFSZ.
    QTest::newRow("file-size limit") << "size-limit"
                                     << "[DailyUsage] Could not save ";
    QTest::newRow("file not readable") << "unreadable"
                                       << "[DailyUsage] Cannot read ";
}

void TestDailyUsageProgram::storeSurvivesFaults() {
    QFETCH(QString, fault);
    QFETCH(QString, line);
    TestHome home;
    DailyUsageStore previous;
    previous.dateString = DailyUsageStore::todayString();
    previous.agentTodayTokens.insert(QStringLiteral("com.anthropic.claude-code"), 1234);
    previous.agentHistoryTokens.insert(QStringLiteral("com.anthropic.claude-code"), 987654321);
    const QByteArray stored = encodeDailyUsageStore(previous);
    const QString path =
        home.writeFile(QStringLiteral(".local/share/AIAgentManager/today_usage.json"), stored);
    // Write-only: not readable, yet a save could replace it.
    if (fault == QLatin1String("unreadable"))
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));

    QProcess velomar;
    velomar.setProcessChannelMode(QProcess::MergedChannels);
    velomar.setChildProcessModifier([sizeLimit = fault == QLatin1String("size-limit")] {
        if (sizeLimit) {
            // Far below the size of the store the program saves.
            const rlimit limit{64, 64};
            setrlimit(RLIMIT_FSIZE, &limit);
        } else {
            FilePermissionsEnforced::dropForPrograms();
        }
    });
    QByteArray output;
    connect(&velomar, &QProcess::readyRead, this, [&] { output += velomar.readAll(); });
    velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--headless")});
    QVERIFY(velomar.waitForStarted());
    const auto stop = qScopeGuard([&velomar, &output] {
        stopProcess(velomar);
        if (QTest::currentTestFailed())
            qInfo().noquote() << "velomar --headless said:\n" << output;
    });

    QTRY_VERIFY_WITH_TIMEOUT(output.contains(line.toUtf8()) || velomar.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(velomar.state() == QProcess::Running,
             qPrintable(QStringLiteral("the program ended (exit status %1, code %2)")
                            .arg(velomar.exitStatus())
                            .arg(velomar.exitCode())));
    QVERIFY(output.contains(line.toUtf8()));
    // SIGTERM ends the program normally; it saves once more on the way out, which fails again.
    ::kill(static_cast<pid_t>(velomar.processId()), SIGTERM);
    QVERIFY(velomar.waitForFinished(60000));
    QCOMPARE(velomar.exitStatus(), QProcess::NormalExit);
    QCOMPARE(velomar.exitCode(), 0);
    output += velomar.readAll();
    QCOMPARE(output.count(line.toUtf8()), 1);

    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored);
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("today_usage.json")});
}

QTEST_GUILESS_MAIN(TestDailyUsageProgram)
#include "tst_dailyusageprogram.moc"
