#include "CompanionTestClient.h"

#include "fakes/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

// The whole program: `velomar --headless` in a throwaway home serves the agent list on the LAN
// port and carries out a peer's "terminate" on a real process named claude.
namespace {

const char* const claudeBundle = "com.anthropic.claude-code";

// The claude-code record of a message, if it lists one.
std::optional<nlohmann::json> claudeRecord(const nlohmann::json& message) {
    if (!message.is_object() || !message.contains("agents") || !message.at("agents").is_array())
        return std::nullopt;
    for (const auto& agent : message.at("agents")) {
        if (agent.value("bundleId", std::string()) == claudeBundle)
            return agent;
    }
    return std::nullopt;
}

// The first message from `from` on whose claude-code record the predicate holds.
std::optional<qsizetype> findMessage(const CompanionTestClient& client, qsizetype from,
                                     const std::function<bool(const nlohmann::json&)>& predicate) {
    for (qsizetype i = from; i < client.lines().size(); ++i) {
        const auto record = claudeRecord(client.message(i));
        if (record && predicate(*record))
            return i;
    }
    return std::nullopt;
}

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

class TestCompanionHeadless : public QObject {
    Q_OBJECT

private slots:
    void peerTerminatesARunningAgent();
    void commandFloodIsBoundedAndSigtermHonoured();
};

void TestCompanionHeadless::peerTerminatesARunningAgent() {
    TestHome home;
    const QString bin = home.path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    // A real process named claude: a copy of sleep under that name.
    const QString sleepPath = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    QVERIFY(!sleepPath.isEmpty());
    const QString claudePath = bin + QStringLiteral("/claude");
    QVERIFY(QFile::copy(sleepPath, claudePath));
    QVERIFY(QFile::setPermissions(claudePath, QFile::permissions(claudePath) | QFile::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    QProcess claude;
    claude.setProcessEnvironment(environment);
    claude.start(claudePath, {QStringLiteral("600")});
    QVERIFY(claude.waitForStarted());
    const auto claudePid = static_cast<qint64>(claude.processId());
    const auto stopClaude = qScopeGuard([&claude] { stopProcess(claude); });

    QProcess velomar;
    velomar.setProcessEnvironment(environment);
    velomar.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&velomar, &QProcess::readyRead, this, [&] { output += velomar.readAll(); });
    velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--headless")});
    QVERIFY(velomar.waitForStarted());
    const auto stopVelomar = qScopeGuard([&velomar, &output] {
        stopProcess(velomar);
        if (QTest::currentTestFailed())
            qInfo().noquote() << "velomar --headless said:\n" << output;
    });

    // The listener says which port it got (58240, or another when that one is taken).
    const QRegularExpression ready(QStringLiteral("\\[Velomar Host\\] NWListener stateUpdateHandler: ready "
                                                  "\\(port (\\d+)\\)"));
    QTRY_VERIFY_WITH_TIMEOUT(ready.match(QString::fromUtf8(output)).hasMatch(), 20000);
    const auto port = static_cast<quint16>(ready.match(QString::fromUtf8(output)).captured(1).toUInt());

    CompanionTestClient client(port);
    QVERIFY(client.waitForLines(1));
    QCOMPARE(QString::fromStdString(client.message(0).value("type", std::string())),
             QStringLiteral("snapshot"));

    // Within a few refresh cycles the agent shows as running, as our process.
    std::optional<qsizetype> running;
    QTRY_VERIFY_WITH_TIMEOUT((running = findMessage(client, 0,
                                                    [claudePid](const nlohmann::json& agent) {
                                                        return agent.value("isRunning", false) &&
                                                               agent.value("pid", qint64(0)) == claudePid;
                                                    }))
                                 .has_value(),
                             20000);
    // Updates follow the snapshot, one per refresh cycle.
    QTRY_VERIFY_WITH_TIMEOUT(client.lines().size() > 1, 20000);
    QCOMPARE(QString::fromStdString(client.message(1).value("type", std::string())),
             QStringLiteral("update"));
    const QByteArray targetId =
        QByteArray::fromStdString(claudeRecord(client.message(*running))->at("id").get<std::string>());

    const qsizetype sentAt = client.lines().size();
    client.send(commandLine("terminate", targetId.constData()));

    QTRY_COMPARE_WITH_TIMEOUT(claude.state(), QProcess::NotRunning, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(findMessage(client, sentAt,
                                         [](const nlohmann::json& agent) {
                                             return !agent.value("isRunning", true) &&
                                                    agent.value("state", std::string()) == "stopped";
                                         })
                                 .has_value(),
                             20000);

    // The log told a person watching it what the program saw, once each.
    const QByteArray started = "\nClaude Code started (pid " + QByteArray::number(claudePid) + ")\n";
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("\nClaude Code stopped\n"), 20000);
    QCOMPARE(output.count(started), 1);
    QCOMPARE(output.count("\nClaude Code stopped\n"), 1);
    QVERIFY(output.indexOf(started) < output.indexOf("\nClaude Code stopped\n"));
}

// Peers that send commands as fast as the socket takes them ("terminate" of an installed
// application that does not run looks at the running processes each time, and signals
// nothing) are held to their rate: the excess is dropped and told in the
// log, a listening peer keeps receiving updates, and SIGTERM in the middle of the flood ends
// the program cleanly, its counts saved. (How fast, and at what memory cost, bench/lan_flood
// measures.)
void TestCompanionHeadless::commandFloodIsBoundedAndSigtermHonoured() {
    TestHome home;
    // Its program exists nowhere, so no process of this user is ever it.
    home.writeFile(QStringLiteral(".local/share/applications/trae.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Trae\nExec=velomar-test-no-such-program\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    QProcess velomar;
    velomar.setProcessEnvironment(environment);
    velomar.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&velomar, &QProcess::readyRead, this, [&] { output += velomar.readAll(); });
    velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--headless")});
    QVERIFY(velomar.waitForStarted());
    const auto stopVelomar = qScopeGuard([&velomar, &output] {
        stopProcess(velomar);
        if (QTest::currentTestFailed())
            qInfo().noquote() << "velomar --headless said:\n" << output.right(4000);
    });
    const QRegularExpression ready(QStringLiteral("\\[Velomar Host\\] NWListener stateUpdateHandler: ready "
                                                  "\\(port (\\d+)\\)"));
    QTRY_VERIFY_WITH_TIMEOUT(ready.match(QString::fromUtf8(output)).hasMatch(), 20000);
    const auto port = static_cast<quint16>(ready.match(QString::fromUtf8(output)).captured(1).toUInt());

    CompanionTestClient listener(port);
    QVERIFY(listener.waitForLines(1));
    QByteArray batch;
    for (int i = 0; i < 200; ++i)
        batch += commandLine("terminate", "TraeCode_com.trae.app") + commandLine("refresh");
    std::vector<std::unique_ptr<QTcpSocket>> flooders;
    for (int i = 0; i < 4; ++i) {
        flooders.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* socket = flooders.back().get();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket, batch] {
            if (socket->bytesToWrite() < 256 * 1024)
                socket->write(batch);
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(10000));
        socket->write(batch);
    }

    // Several refresh cycles' worth of flood: updates keep coming and the drops are told.
    const qsizetype before = listener.lines().size();
    QTRY_VERIFY_WITH_TIMEOUT(listener.lines().size() >= before + 3, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("[Velomar Host] Dropped "), 20000);

    ::kill(static_cast<pid_t>(velomar.processId()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(velomar.state(), QProcess::NotRunning, 20000);
    QCOMPARE(velomar.exitStatus(), QProcess::NormalExit);
    QCOMPARE(velomar.exitCode(), 0);
    QVERIFY(QFile::exists(home.dataHome() + QStringLiteral("/AIAgentManager/today_usage.json")));
}

QTEST_GUILESS_MAIN(TestCompanionHeadless)
#include "tst_companionheadless.moc"
