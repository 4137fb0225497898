/*
 * Drives VelomarCloudClient's login, register, logout and relay-address handling against
 * StubHttpServer, and for one case StubRelayServer. Each test gets a fresh TestHome and LogCapture
 * from init, and builds its clients from testClientOptions. Checks cover the outgoing request, the
 * result or CloudError returned through the completion callback, the isConnecting signals, the
 * status text, and the raw INI file the client writes, including its file modes. Data-driven rows
 * list the normalisation, parsing and restore cases.
 */
#include "CloudTestSupport.h"
#include "StubHttpServer.h"
#include "StubRelayServer.h"

#include "cloud/CloudSettings.h"
#include "cloud/VelomarCloudClient.h"
#include "companion/LogCapture.h"
#include "fakes/TestHome.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace std::chrono_literals;

// The account side of the cloud client against a stub of the relay's HTTP endpoints on
// 127.0.0.1: the relay address, the requests, every kind of answer, and what the settings
// file holds afterwards.
class TestCloudAccount : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // Handed to testClientOptions for each client built in a test.
    std::unique_ptr<LogCapture> m_log;

    // The settings file the client is expected to use under the test home.
    QString settingsPath() const { return m_home->configHome() + QStringLiteral("/Velomar/Velomar.ini"); }

    // Without the relay link unless asked for: these tests look at the account alone.
    std::unique_ptr<VelomarCloudClient> makeClient(bool opensRelayLink = false) {
        auto options = testClientOptions(*m_log);
        options.opensRelayLink = opensRelayLink;
        return std::make_unique<VelomarCloudClient>(options);
    }

    // An empty array stands for a missing or unreadable file.
    QByteArray settingsText() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // A fresh home per test keeps one test's settings file out of the next.
    void init() {
        m_home = std::make_unique<TestHome>();
        m_log = std::make_unique<LogCapture>();
    }
    // Torn down in the reverse order of init.
    void cleanup() {
        m_log.reset();
        m_home.reset();
    }

    void startsLoggedOutWithTheLocalRelay() {
        const auto client = makeClient();
        QCOMPARE(client->isLoggedIn(), false);
        QCOMPARE(client->statusMessage(), QStringLiteral("未登录"));
        // With nothing stored, the client falls back to the local relay on port 8765.
        QCOMPARE(client->relayServerUrl(), QStringLiteral("http://127.0.0.1:8765"));
        QCOMPARE(client->settingsPath(), settingsPath());
        // Reading the settings writes nothing.
        QVERIFY(!QFile::exists(settingsPath()));
    }

    void relayAddressIsNormalisedAndStored_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no scheme, blanks and a line break") << " \t192.168.1.20:8765\n"
                                                            << "http://192.168.1.20:8765";
        QTest::newRow("https kept") << "https://relay.example.com"
                                    << "https://relay.example.com";
        QTest::newRow("http kept") << "http://relay.example.com:9000"
                                   << "http://relay.example.com:9000";
        QTest::newRow("upper-case scheme gets a second one") << "HTTP://relay.example.com"
                                                             << "http://HTTP://relay.example.com";
        QTest::newRow("trailing slash kept") << "http://relay.example.com/"
                                             << "http://relay.example.com/";
        // An empty entry still gets the scheme, giving an address with no host, which is the case
        // addressWithoutAHostFailsAtOnce relies on.
        QTest::newRow("empty") << ""
                               << "http://";
    }
    void relayAddressIsNormalisedAndStored() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        {
            const auto client = makeClient();
            QSignalSpy changed(client.get(), &VelomarCloudClient::relayServerUrlChanged);
            client->saveRelayUrl(typed);
            QCOMPARE(client->relayServerUrl(), stored);
            // One save gives exactly one change signal.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(CloudSettings(settingsPath()).string(CloudSettings::relayUrlKey), stored);
        }
        // A later start takes it up.
        const auto restarted = makeClient();
        QCOMPARE(restarted->relayServerUrl(), stored);
    }

    void requestCarriesTheNormalisedAddressAndThePasswordAsTyped_data() {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("relaySuffix");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("statusPrefix");
        QTest::newRow("login") << false << "" << QByteArray("/api/auth/login") << "已登录: ";
        QTest::newRow("register") << true << "" << QByteArray("/api/auth/register") << "注册成功并已登录: ";
        // A stored trailing slash does not double the path's.
        QTest::newRow("login, trailing slashes")
            << false << "//" << QByteArray("/api/auth/login") << "已登录: ";
    }
    void requestCarriesTheNormalisedAddressAndThePasswordAsTyped() {
        QFETCH(bool, registration);
        QFETCH(QString, relaySuffix);
        QFETCH(QByteArray, path);
        QFETCH(QString, statusPrefix);
        StubHttpServer server;
        server.answer(200, "{\"token\":\"tok-1\",\"email\":\"alice@example.com\"}");
        const auto client = makeClient();
        client->saveRelayUrl(server.baseUrl() + relaySuffix);

        // Leading and trailing spaces, a quote, a backslash and a non-ASCII letter check that the
        // password is neither trimmed nor mangled.
        const QString password = QStringLiteral(" pa\"ss wörd\\ ");
        // The e-mail is trimmed and lower-cased before it is sent.
        const auto result =
            loginAndWait(*client, QStringLiteral("  Alice@Example.COM \n"), password, registration);
        QVERIFY(result.has_value());
        QVERIFY(result->isSuccess());
        QCOMPARE(result->email(), QStringLiteral("alice@example.com"));

        QCOMPARE(server.requests().size(), 1);
        const StubHttpServer::Request& request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, path);
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        // Compact, "email" first; the password exactly as typed.
        QCOMPARE(request.body,
                 QByteArray("{\"email\":\"alice@example.com\",\"password\":\" pa\\\"ss wörd\\\\ \"}"));

        QCOMPARE(client->userEmail(), QStringLiteral("alice@example.com"));
        // Only the prefix is compared; the rest of the status is the e-mail.
        QCOMPARE(client->statusMessage().left(statusPrefix.size()), statusPrefix);
    }

    void answerIsReadWhateverItsStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Error codes as the rows use them: -2 means the body is not a JSON object, -3 means it
        // carries a string "error", and -4 means it has no string "token".
        QTest::addColumn<int>("code");     // 0: success
        QTest::addColumn<QString>("text"); // the token on success, else the error's message

        // The HTTP status plays no part; only the body decides the outcome.
        QTest::newRow("token, 200") << 200 << QByteArray("{\"token\":\"tok-1\",\"email\":\"a@b.c\"}") << 0
                                    << "tok-1";
        QTest::newRow("token, 500") << 500 << QByteArray("{\"token\":\"tok-2\"}") << 0 << "tok-2";
        QTest::newRow("token, 201, padded")
            << 201 << QByteArray(" \n{ \"token\" : \"tok-3\" }\n") << 0 << "tok-3";
        QTest::newRow("non-string error ignored")
            << 200 << QByteArray("{\"error\":5,\"token\":\"tok-4\"}") << 0 << "tok-4";
        QTest::newRow("empty token is a token") << 200 << QByteArray("{\"token\":\"\"}") << 0 << "";
        QTest::newRow("error, 409") << 409 << QByteArray("{\"error\":\"该邮箱已注册\"}") << -3
                                    << "该邮箱已注册";
        // A string error wins over a token in the same body.
        QTest::newRow("error beside a token, 401")
            << 401 << QByteArray("{\"error\":\"邮箱或密码错误\",\"token\":\"tok\"}") << -3
            << "邮箱或密码错误";
        QTest::newRow("error, 200") << 200 << QByteArray("{\"error\":\"x\"}") << -3 << "x";
        QTest::newRow("empty object") << 200 << QByteArray("{}") << -4 << "未获取到有效 Token";
        QTest::newRow("numeric token") << 200 << QByteArray("{\"token\":42}") << -4 << "未获取到有效 Token";
        // Only a top-level object is accepted, even when it wraps a token.
        QTest::newRow("array") << 200 << QByteArray("[{\"token\":\"tok\"}]") << -2 << "服务器响应格式错误";
        QTest::newRow("string") << 200 << QByteArray("\"tok\"") << -2 << "服务器响应格式错误";
        QTest::newRow("empty body") << 200 << QByteArray() << -2 << "服务器响应格式错误";
        QTest::newRow("html, 502") << 502 << QByteArray("<html><body>Bad Gateway</body></html>") << -2
                                   << "服务器响应格式错误";
        QTest::newRow("cut-off JSON") << 200 << QByteArray("{\"token\":\"tok") << -2 << "服务器响应格式错误";
        QTest::newRow("invalid UTF-8")
            << 200 << QByteArray("{\"token\":\"t") + char(0xff) + "\"}" << -2 << "服务器响应格式错误";

        // Bodies are read up to 1 MiB.
        const QByteArray head = "{\"token\":\"";
        const QByteArray tail = "\"}";
        const qsizetype fill = 1024 * 1024 - head.size() - tail.size();
        QTest::newRow("exactly 1 MiB")
            << 200 << head + QByteArray(fill, 'k') + tail << 0 << QString(fill, u'k');
        // One byte over the limit is read as a format error, not cut short.
        QTest::newRow("1 MiB and a byte")
            << 200 << head + QByteArray(fill + 1, 'k') + tail << -2 << "服务器响应格式错误";
    }
    void answerIsReadWhateverItsStatus() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, text);
        StubHttpServer server;
        server.answer(status, body);
        const auto client = makeClient();
        client->saveRelayUrl(server.baseUrl());
        QSignalSpy connecting(client.get(), &VelomarCloudClient::isConnectingChanged);

        std::optional<CloudAccountResult> result;
        bool loggedInAtCompletion = false;
        client->login(QStringLiteral("a@b.c"), QStringLiteral("secret1"),
                      [&](const CloudAccountResult& outcome) {
                          result = outcome;
                          // Read inside the callback, to show that the login state is set before
                          // the callback runs.
                          loggedInAtCompletion = client->isLoggedIn();
                      });
        // The connecting state begins synchronously, inside login.
        QVERIFY(client->isConnecting());
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        QVERIFY(!client->isConnecting());
        // Two changes: true when the request starts and false when it ends.
        QCOMPARE(connecting.count(), 2);

        if (code == 0) {
            QVERIFY(result->isSuccess());
            QVERIFY(loggedInAtCompletion);
            QCOMPARE(client->token(), text);
            QCOMPARE(client->statusMessage(), QStringLiteral("已登录: a@b.c"));
            QCOMPARE(CloudSettings(settingsPath()).string(CloudSettings::tokenKey), text);
        } else {
            QVERIFY(!result->isSuccess());
            QCOMPARE(result->error().domain, QStringLiteral("VelomarCloud"));
            QCOMPARE(result->error().code, code);
            QCOMPARE(result->error().message, text);
            QVERIFY(!client->isLoggedIn());
            QCOMPARE(client->statusMessage(), QStringLiteral("未登录"));
            // A failed login stores no token key at all.
            QCOMPARE(CloudSettings(settingsPath()).string(CloudSettings::tokenKey), std::nullopt);
        }
    }

    void transferWithoutAnAnswerIsATransportError_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("closed port") << "closed";
        QTest::newRow("connection closed before an answer") << "closes";
        QTest::newRow("no answer within the timeout") << "silent";
    }
    void transferWithoutAnAnswerIsATransportError() {
        QFETCH(QString, server);
        StubHttpServer stub;
        QString base = stub.baseUrl();
        if (server == QLatin1String("closed")) {
            // The listener is destroyed at the end of this block, so base names a port nobody
            // listens on by the time of the login.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        } else if (server == QLatin1String("closes")) {
            stub.closeWithoutAnswer();
        } else {
            stub.neverAnswer();
        }
        auto options = testClientOptions(*m_log);
        // The short timeout lets the silent row fail quickly.
        options.requestTimeout = 300ms;
        options.opensRelayLink = false;
        VelomarCloudClient client(options);
        client.saveRelayUrl(base);

        const auto result = loginAndWait(client, QStringLiteral("a@b.c"), QStringLiteral("secret1"));
        QVERIFY(result.has_value());
        QVERIFY(!result->isSuccess());
        // Transport failures come in the QtNetwork domain with a positive code, unlike the
        // negative VelomarCloud codes.
        QCOMPARE(result->error().domain, QStringLiteral("QtNetwork"));
        QVERIFY(result->error().code > 0);
        QVERIFY(!result->error().message.isEmpty());
        QVERIFY(!client.isConnecting());
        QVERIFY(!client.isLoggedIn());
    }

    void addressWithoutAHostFailsAtOnce_data() {
        QTest::addColumn<QString>("relayUrl");
        QTest::newRow("scheme only") << "";
        QTest::newRow("empty host") << "http:///relay";
        QTest::newRow("space in the host") << "http://relay example.com";
    }
    void addressWithoutAHostFailsAtOnce() {
        QFETCH(QString, relayUrl);
        const auto client = makeClient();
        client->saveRelayUrl(relayUrl);
        QSignalSpy connecting(client.get(), &VelomarCloudClient::isConnectingChanged);
        std::optional<CloudAccountResult> result;
        client->login(QStringLiteral("a@b.c"), QStringLiteral("secret1"),
                      [&result](const CloudAccountResult& outcome) { result = outcome; });
        // Synchronously, and without a request in flight.
        QVERIFY(result.has_value());
        QCOMPARE(result->error(), CloudError::invalidAddress());
        QCOMPARE(result->error().message, QStringLiteral("服务器地址无效"));
        // No request was started, so isConnecting never changed.
        QCOMPARE(connecting.count(), 0);
    }

    void settingsArePrivateFromTheFirstWrite_data() {
        QTest::addColumn<bool>("looseBefore");
        QTest::newRow("new folder and file") << false;
        QTest::newRow("folder and file readable by all before") << true;
    }
    void settingsArePrivateFromTheFirstWrite() {
        QFETCH(bool, looseBefore);
        const QString folder = m_home->configHome() + QStringLiteral("/Velomar");
        if (looseBefore) {
            m_home->writeFile(QStringLiteral(".config/Velomar/Velomar.ini"), "[General]\nother=1\n");
            // Makes the folder and file readable by all, so the client has to tighten existing
            // modes as well.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(settingsPath()).constData(), 0644) == 0);
        }
        // Whatever the umask would allow.
        const mode_t previousMask = ::umask(0);
        // The guard restores the umask even when a QVERIFY returns early.
        const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });

        StubHttpServer server;
        server.answer(200, "{\"token\":\"tok-secret\"}");
        const auto client = makeClient();
        // Saving the address is the first write, and it must already give the private modes.
        client->saveRelayUrl(server.baseUrl());
        QCOMPARE(fileMode(folder), 0700);
        QCOMPARE(fileMode(settingsPath()), 0600);

        const auto result = loginAndWait(*client, QStringLiteral("a@b.c"), QStringLiteral("secret1"));
        QVERIFY(result && result->isSuccess());
        QCOMPARE(fileMode(settingsPath()), 0600);
        const QByteArray text = settingsText();
        QVERIFY(text.startsWith("[General]\n"));
        QVERIFY2(text.contains("velomar_cloud_email=a@b.c\n"), text.constData());
        QVERIFY2(text.contains("velomar_cloud_token=tok-secret\n"), text.constData());
        QVERIFY2(text.contains("velomar_cloud_relay_url=" + server.baseUrl().toUtf8() + "\n"),
                 text.constData());
        // Existing unrelated keys survive the client's writes.
        if (looseBefore)
            QVERIFY(text.contains("other=1"));

        // Logging out removes the e-mail and token and keeps the relay address.
        client->logout();
        QCOMPARE(client->isLoggedIn(), false);
        QCOMPARE(client->userEmail(), QString());
        QCOMPARE(client->token(), QString());
        QCOMPARE(client->statusMessage(), QStringLiteral("未登录"));
        const QByteArray after = settingsText();
        QVERIFY(!after.contains("velomar_cloud_email"));
        QVERIFY(!after.contains("velomar_cloud_token"));
        QVERIFY(!after.contains("tok-secret"));
        QVERIFY(after.contains("velomar_cloud_relay_url=" + server.baseUrl().toUtf8()));
        QCOMPARE(fileMode(settingsPath()), 0600);
        QCOMPARE(client->relayServerUrl(), server.baseUrl());
    }

    void savedLoginIsRestoredAtStart_data() {
        QTest::addColumn<QByteArray>("stored"); // the [General] lines besides the relay address
        QTest::addColumn<bool>("restored");
        QTest::newRow("e-mail and token")
            << QByteArray("velomar_cloud_email=a@b.c\nvelomar_cloud_token=tok-1\n") << true;
        QTest::newRow("e-mail only") << QByteArray("velomar_cloud_email=a@b.c\n") << false;
        QTest::newRow("token only") << QByteArray("velomar_cloud_token=tok-1\n") << false;
        QTest::newRow("empty token") << QByteArray("velomar_cloud_email=a@b.c\nvelomar_cloud_token=\n")
                                     << false;
        // The comma makes the INI value a list rather than a string, so no login is restored.
        QTest::newRow("e-mail that is a list")
            << QByteArray("velomar_cloud_email=a, b\nvelomar_cloud_token=tok-1\n") << false;
    }
    void savedLoginIsRestoredAtStart() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, restored);
        StubRelayServer relay;
        m_home->writeFile(QStringLiteral(".config/Velomar/Velomar.ini"),
                          "[General]\nvelomar_cloud_relay_url=" + relay.baseUrl().toUtf8() + "\n" + stored);

        // This client does open the relay link, so a restored login should reach the stub relay.
        const auto client = makeClient(true);
        QCOMPARE(client->isLoggedIn(), restored);
        if (restored) {
            QCOMPARE(client->userEmail(), QStringLiteral("a@b.c"));
            QCOMPARE(client->token(), QStringLiteral("tok-1"));
            // The restored login shows the connecting status at once, before the link is up.
            QCOMPARE(client->statusMessage(), QStringLiteral("正在连接云中继..."));
            QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(client->statusMessage(),
                                      QStringLiteral("云端中继已连通 (远程控制就绪)"), 10000);
        } else {
            QCOMPARE(client->statusMessage(), QStringLiteral("未登录"));
            // An opened link would reach the relay within a few event loop turns.
            QTest::qWait(300);
            QCOMPARE(relay.links().size(), 0);
        }
    }

    void clientGoneBeforeTheAnswerHearsNothing() {
        StubHttpServer server;
        server.neverAnswer();
        auto client = makeClient();
        client->saveRelayUrl(server.baseUrl());
        bool called = false;
        client->login(QStringLiteral("a@b.c"), QStringLiteral("secret1"),
                      [&called](const CloudAccountResult&) { called = true; });
        // Waiting until the stub has the request guarantees the reply is still pending when the
        // client goes.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        client.reset();
        // Gives the event loop time to deliver anything still queued for the destroyed client.
        QTest::qWait(200);
        QVERIFY(!called);
    }

    void isConnectingLastsUntilTheLastAnswer() {
        StubHttpServer server;
        server.answer(401, "{\"error\":\"邮箱或密码错误\"}");
        const auto client = makeClient();
        client->saveRelayUrl(server.baseUrl());
        QSignalSpy connecting(client.get(), &VelomarCloudClient::isConnectingChanged);
        int answers = 0;
        const auto count = [&answers](const CloudAccountResult&) { ++answers; };
        // Both requests are in flight at once.
        client->login(QStringLiteral("a@b.c"), QStringLiteral("secret1"), count);
        client->registerAccount(QStringLiteral("a@b.c"), QStringLiteral("secret1"), count);
        QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 10000);
        // Only two changes: true when the first request starts and false when the last one ends.
        QCOMPARE(connecting.count(), 2);
        QCOMPARE(connecting.at(0).at(0).toBool(), true);
        QCOMPARE(connecting.at(1).at(0).toBool(), false);
    }
};

// A test main without a GUI application, since only networking and the event loop are needed.
QTEST_GUILESS_MAIN(TestCloudAccount)
#include "tst_cloudaccount.moc"
