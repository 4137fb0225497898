/*
 * Runs one end-to-end scenario. It starts the relay script under node on a free loopback port with
 * its data in a throwaway home, registers an account with the built program, starts a copy of
 * sleep under the agent's executable name, and runs the program headless. It then logs in over
 * HTTP as a second party and opens a companion WebSocket to the relay, waits for a snapshot
 * showing that process running, sends a terminate command with the agent's id, and waits for the
 * process to end and a later snapshot to show it stopped. Scope guards stop every started process
 * on any exit from the test, and print the relay's or host's output when it fails.
 */
#include "fakes/TestHome.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

#include <nlohmann/json.hpp>

// The whole way: the real relay (server.cjs on Node.js, a free loopback port), `velomar
// --register` and `velomar --headless` in a throwaway home, and a companion on the relay that
// sees the host's agents and ends a real process named claude through it. Every process
// started here is ended here.
namespace {

// The relay script path comes from a build-time macro; the test is skipped when the file is
// absent.
const QString relayScript = QStringLiteral(VELOMAR_TEST_RELAY_SCRIPT);
const char* const claudeBundle = "com.anthropic.claude-code";
// Written with a line feed to the registration's standard input, and later pasted as-is into a
// JSON login body, which works because it holds no quote or backslash.
const QByteArray password = "correct horse 1";

// Asks the process to stop with terminate first and uses kill only if it is still running after 10
// seconds. An already finished process is left alone.
void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The claude-code record of a relay message, when it is a snapshot that lists one.
std::optional<nlohmann::json> claudeRecord(const nlohmann::json& message) {
    // A parse failure, a non-object, a message of another type, or a snapshot without an agents
    // array all give nullopt. value() supplies the default when a key is missing.
    if (!message.is_object() || message.value("type", std::string()) != "snapshot" ||
        !message.contains("agents") || !message.at("agents").is_array())
        return std::nullopt;
    // The first agent whose bundleId equals claudeBundle is returned.
    for (const auto& agent : message.at("agents")) {
        if (agent.value("bundleId", std::string()) == claudeBundle)
            return agent;
    }
    return std::nullopt;
}

// A companion on the relay: its own login, one WebSocket, every message it gets.
class Companion : public QObject {
public:
    explicit Companion(const QUrl& url) {
        // Parsing with exceptions off stores unparsable text as a discarded value. claudeRecord
        // rejects that value because it is not an object, so a stray frame cannot break a search.
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            m_messages.push_back(nlohmann::json::parse(text.toStdString(), nullptr, false));
        });
        // NoProxy keeps a system proxy setting from routing loopback traffic elsewhere.
        m_socket.setProxy(QNetworkProxy::NoProxy);
        // open only starts the connection; frames are appended only while the event loop runs.
        m_socket.open(url);
    }
    const std::vector<nlohmann::json>& messages() const { return m_messages; }
    void send(const nlohmann::json& message) {
        m_socket.sendTextMessage(QString::fromStdString(message.dump()));
    }

    // The first message from `from` whose claude-code record the predicate accepts.
    std::optional<size_t> find(size_t from, const std::function<bool(const nlohmann::json&)>& accept) const {
        for (size_t i = from; i < m_messages.size(); ++i) {
            const auto record = claudeRecord(m_messages[i]);
            if (record && accept(*record))
                return i;
        }
        return std::nullopt;
    }

private:
    QWebSocket m_socket;
    std::vector<nlohmann::json> m_messages;
};

} // namespace

class TestCloudHeadless : public QObject {
    Q_OBJECT

private slots:
    void companionThroughTheRelayEndsARunningAgent() {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty() || !QFile::exists(relayScript))
            QSKIP("the relay is not built (Node.js or npm missing)");
        TestHome home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

        // The relay, on a free port, its accounts in the throwaway home.
        QProcess relay;
        QProcessEnvironment relayEnvironment = environment;
        // PORT 0 lets the system pick a free port; the real port is read from the relay's ready
        // line.
        relayEnvironment.insert(QStringLiteral("PORT"), QStringLiteral("0"));
        relayEnvironment.insert(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
        relayEnvironment.insert(QStringLiteral("VELOMAR_RELAY_DATA_DIR"),
                                home.path() + QStringLiteral("/relay-data"));
        relay.setProcessEnvironment(relayEnvironment);
        // Merged channels put everything into one buffer, which serves both the ready check and
        // the dump on failure.
        relay.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray relayOutput;
        connect(&relay, &QProcess::readyRead, this, [&] { relayOutput += relay.readAll(); });
        relay.start(node, {relayScript});
        QVERIFY(relay.waitForStarted());
        const auto stopRelay = qScopeGuard([&] {
            stopProcess(relay);
            if (QTest::currentTestFailed())
                qInfo().noquote() << "the relay said:\n" << relayOutput;
        });
        // Captures the port number that the relay prints once it is listening.
        const QRegularExpression ready(QStringLiteral("\\[CloudRelay\\] ready \\(port (\\d+)\\)"));
        QTRY_VERIFY_WITH_TIMEOUT(ready.match(QString::fromUtf8(relayOutput)).hasMatch(), 20000);
        const QString base = QStringLiteral("http://127.0.0.1:%1")
                                 .arg(ready.match(QString::fromUtf8(relayOutput)).captured(1));

        // The account, made the way a machine without a tray makes it.
        QProcess registration;
        registration.start(QStringLiteral(VELOMAR_BINARY),
                           {QStringLiteral("--register"), QStringLiteral("Host@Example.com"),
                            QStringLiteral("--relay"), base});
        QVERIFY(registration.waitForStarted());
        // One password line, then end of input.
        registration.write(password + '\n');
        registration.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(registration.state(), QProcess::NotRunning, 30000);
        QCOMPARE(registration.exitCode(), 0);
        // The e-mail was given in mixed case, and the confirmation shows it lowercased.
        QCOMPARE(registration.readAllStandardOutput(), QByteArray("注册成功并已登录: host@example.com\n"));

        // A real process named claude: a copy of sleep under that name.
        const QString bin = home.path() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        const QString claudePath = bin + QStringLiteral("/claude");
        // A copy of sleep under the agent's name is a real process the host can find; 600 seconds
        // outlives the test, so only the terminate command or the scope guard ends it.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), claudePath));
        QVERIFY(QFile::setPermissions(claudePath, QFile::permissions(claudePath) | QFile::ExeOwner));
        // The bin directory goes first on PATH for both the fake agent and the host, which start
        // from this environment.
        environment.insert(QStringLiteral("PATH"),
                           bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        QProcess claude;
        claude.setProcessEnvironment(environment);
        claude.start(claudePath, {QStringLiteral("600")});
        QVERIFY(claude.waitForStarted());
        // Kept so the snapshot's pid can be matched against this exact process.
        const auto claudePid = static_cast<qint64>(claude.processId());
        const auto stopClaude = qScopeGuard([&claude] { stopProcess(claude); });

        // The host, which restores the login and opens the link by itself.
        QProcess velomar;
        velomar.setProcessEnvironment(environment);
        velomar.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&velomar, &QProcess::readyRead, this, [&] { output += velomar.readAll(); });
        velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--headless")});
        QVERIFY(velomar.waitForStarted());
        const auto stopVelomar = qScopeGuard([&] {
            stopProcess(velomar);
            if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VELOMAR_TEST_PRINT_LOGS"))
                qInfo().noquote() << "velomar --headless said:\n" << output;
        });
        // The companion is set up only after the host logs that its link is confirmed.
        QTRY_VERIFY_WITH_TIMEOUT(output.contains("[VelomarCloudClient] Relay link confirmed"), 30000);

        // The companion: the same account, its own token.
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        // A second login for the same account gives the companion its own token, separate from the
        // host's.
        QNetworkRequest request(QUrl(base + QStringLiteral("/api/auth/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply =
            network.post(request, "{\"email\":\"host@example.com\",\"password\":\"" + password + "\"}");
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        const auto login = nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        QVERIFY(login.is_object() && login.contains("token"));
        QUrl companionUrl(base + QStringLiteral("/relay"));
        companionUrl.setScheme(QStringLiteral("ws"));
        // The token is percent-encoded for the query. Unlike the host's link, no role or name is
        // added.
        companionUrl.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(
                                                             QString::fromStdString(login["token"]))));
        Companion companion(companionUrl);

        // Within a few refreshes the host's snapshot shows our claude running.
        std::optional<size_t> running;
        // Assigning inside the condition keeps the index of the first snapshot that shows this pid
        // running, once the check passes.
        QTRY_VERIFY_WITH_TIMEOUT((running = companion.find(0,
                                                           [claudePid](const nlohmann::json& agent) {
                                                               return agent.value("isRunning", false) &&
                                                                      agent.value("pid", qint64(0)) ==
                                                                          claudePid;
                                                           }))
                                     .has_value(),
                                 30000);
        // The agent's id from that snapshot is what the terminate command must name.
        const std::string targetId =
            claudeRecord(companion.messages()[*running])->at("id").get<std::string>();

        // Marks where to start looking, so the stopped record must come from a snapshot sent after
        // the command, not from an older one.
        const size_t sentAt = companion.messages().size();
        companion.send({{"action", "terminate"}, {"targetId", targetId}});
        QTRY_COMPARE_WITH_TIMEOUT(claude.state(), QProcess::NotRunning, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(companion
                                     .find(sentAt,
                                           [](const nlohmann::json& agent) {
                                               // isRunning defaults to true, so a record that lacks
                                               // the field is not taken as stopped.
                                               return !agent.value("isRunning", true) &&
                                                      agent.value("state", std::string()) == "stopped";
                                           })
                                     .has_value(),
                                 30000);
        // The host's own output must name the action and its target.
        QVERIFY(output.contains("[VelomarCloudClient] Command from the relay: terminate " +
                                QByteArray::fromStdString(targetId)));
        // Nothing anyone logs carries the host's token.
        const QString settings = home.configHome() + QStringLiteral("/Velomar/Velomar.ini");
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // Finds the token's key in the stored file. 20 is the length of "velomar_cloud_token=", so
        // mid starts just past the key and stops at the end of that line.
        const qsizetype at = stored.indexOf("velomar_cloud_token=");
        QVERIFY(at >= 0);
        const QByteArray token = stored.mid(at + 20, stored.indexOf('\n', at) - at - 20);
        // A value longer than 20 bytes shows a real token was read, so the absence checks below
        // cannot pass on an empty or short string.
        QVERIFY(token.size() > 20);
        QVERIFY(!output.contains(token));
        QVERIFY(!relayOutput.contains(token));
    }
};

QTEST_GUILESS_MAIN(TestCloudHeadless)
#include "tst_cloudheadless.moc"
