/*
 * Runs the built program as a child process with its account options and checks the exit code, the
 * printed text, the request a stub HTTP server receives and what ends up in the settings file.
 * init gives every test and row a fresh TestHome and cleanup drops it. runVelomar writes the
 * password to standard input, closes it, and then keeps this process's event loop turning until
 * the child exits, so the in-process stub can answer while the child waits on it. The terminal
 * test puts the child on a pseudo-terminal made by script, to see what a person typing would see.
 */
#include "StubHttpServer.h"

#include "cloud/CloudSettings.h"
#include "fakes/TestHome.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

// `velomar --login`, `--register` and `--logout`: the real program, its password on standard
// input (a pipe, or a terminal made by `script`), the relay's account endpoints a stub on
// 127.0.0.1, the settings in a throwaway home.
namespace {

// The outcome of one run. exitCode stays -1 when the child fails to start, times out or crashes,
// so any of these fails a comparison against 0, 1 or 2.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestCloudCommandLine : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    // The settings file inside the throwaway home's config directory, read here through
    // CloudSettings after the child has written it.
    QString settingsPath() const { return m_home->configHome() + QStringLiteral("/Velomar/Velomar.ini"); }

    // Runs the program to its end while this test's event loop serves the stub.
    static Run runVelomar(const QString& program, const QStringList& arguments, const QByteArray& input) {
        QProcess process;
        process.start(program, arguments);
        // If the child never starts, a default Run comes back: exit -1 and no output.
        if (!process.waitForStarted(10000))
            return {};
        process.write(input);
        // Closing the write channel gives the child end-of-file after the input. The "no password"
        // and "last line without a line feed" rows depend on that.
        process.closeWriteChannel();
        Run run;
        // qWaitFor runs events while it polls, whereas QProcess::waitForFinished blocks the
        // thread. Blocking would leave the stub server, which lives in this process, unable to
        // answer the child.
        if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 20000)) {
            // After 20 seconds the child is killed and reaped, and the Run goes back with exitCode
            // -1 and no output.
            process.kill();
            process.waitForFinished();
            return run;
        }
        // A crash counts as -1, because exitCode() carries no meaning after an abnormal exit.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    static Run velomar(const QStringList& arguments, const QByteArray& input = {}) {
        return runVelomar(QStringLiteral(VELOMAR_BINARY), arguments, input);
    }

private slots:
    void init() { m_home = std::make_unique<TestHome>(); }
    void cleanup() { m_home.reset(); }

    // Per row: the option, the e-mail argument, the bytes on standard input, the stub's status and
    // body, the expected exit code, a text the output must contain, the password the request must
    // carry, and the token that must be stored.
    void accountCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("printed");         // on standard output when 0, else standard error
        QTest::addColumn<QByteArray>("sentPassword"); // empty: no request
        QTest::addColumn<QString>("storedToken");     // empty: none

        // The e-mail is given padded and in mixed case but printed trimmed and lowercased, so the
        // program normalises it before use.
        QTest::newRow("login") << "--login"
                               << "  Alice@Example.COM " << QByteArray("secret12\n") << 200
                               << QByteArray("{\"token\":\"tok-1\"}") << 0 << "登录成功: alice@example.com"
                               << QByteArray("secret12") << "tok-1";
        QTest::newRow("register") << "--register"
                                  << "bob@example.com" << QByteArray("secret12\n") << 201
                                  << QByteArray("{\"token\":\"tok-2\",\"email\":\"bob@example.com\"}") << 0
                                  << "注册成功并已登录: bob@example.com" << QByteArray("secret12") << "tok-2";
        // Spaces inside and around the password are kept; only the CR LF at the end of the line is
        // removed.
        QTest::newRow("password as typed, CRLF")
            << "--login"
            << "a@b.c" << QByteArray(" pa ss wd \r\n") << 200 << QByteArray("{\"token\":\"tok-3\"}") << 0
            << "登录成功: a@b.c" << QByteArray(" pa ss wd ") << "tok-3";
        QTest::newRow("last line without a line feed")
            << "--login"
            << "a@b.c" << QByteArray("secret12") << 200 << QByteArray("{\"token\":\"tok-4\"}") << 0
            << "登录成功: a@b.c" << QByteArray("secret12") << "tok-4";
        // A refusal prints the relay's error text on standard error, and no token is stored.
        QTest::newRow("refused") << "--register"
                                 << "a@b.c" << QByteArray("secret12\n") << 409
                                 << QByteArray("{\"error\":\"该邮箱已注册\"}") << 1 << "该邮箱已注册"
                                 << QByteArray("secret12") << "";
        QTest::newRow("answer without a token")
            << "--login"
            << "a@b.c" << QByteArray("secret12\n") << 200 << QByteArray("{}") << 1 << "未获取到有效 Token"
            << QByteArray("secret12") << "";
        // A password under six characters, and empty input, are refused before any request. An
        // empty e-mail is refused the same way, so these rows expect no request.
        QTest::newRow("short password")
            << "--login"
            << "a@b.c" << QByteArray("12345\n") << 200 << QByteArray("{\"token\":\"t\"}") << 1
            << "密码至少 6 位" << QByteArray() << "";
        QTest::newRow("no password") << "--login"
                                     << "a@b.c" << QByteArray() << 200 << QByteArray("{\"token\":\"t\"}") << 1
                                     << "密码至少 6 位" << QByteArray() << "";
        QTest::newRow("empty e-mail")
            << "--login"
            << "" << QByteArray("secret12\n") << 200 << QByteArray("{\"token\":\"t\"}") << 1
            << "请输入邮箱账号" << QByteArray() << "";
    }
    void accountCommands() {
        QFETCH(QString, command);
        QFETCH(QString, email);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(int, exitCode);
        QFETCH(QString, printed);
        QFETCH(QByteArray, sentPassword);
        QFETCH(QString, storedToken);
        StubHttpServer server;
        // The stub gives this status and body to whatever request arrives.
        server.answer(status, answer);

        const Run run = velomar({command, email, QStringLiteral("--relay"), server.baseUrl()}, input);
        QCOMPARE(run.exitCode, exitCode);
        // Success prints to standard output and failure to standard error; the QVERIFY2 message
        // shows the actual text when the check fails.
        const QByteArray& text = exitCode == 0 ? run.out : run.err;
        QVERIFY2(QString::fromUtf8(text).contains(printed), text.constData());
        if (sentPassword.isEmpty()) {
            QCOMPARE(server.requests().size(), 0);
        } else {
            QCOMPARE(server.requests().size(), 1);
            // The JSON body must carry the password exactly as it was typed, without its line
            // ending.
            QVERIFY2(server.requests().first().body.contains("\"password\":\"" + sentPassword + "\""),
                     server.requests().first().body.constData());
        }
        // The relay address is kept as the panel keeps it, whatever the outcome.
        const CloudSettings settings(settingsPath());
        // The relay address from --relay is stored even when the command fails. A missing token
        // becomes an empty string, which matches the rows that expect none.
        QCOMPARE(settings.string(CloudSettings::relayUrlKey), server.baseUrl());
        QCOMPARE(settings.string(CloudSettings::tokenKey).value_or(QString()), storedToken);
    }

    // Listening on port 0 and then closing the listener yields a loopback port that refuses
    // connections. The login must then fail with exit 1, say something on standard error and print
    // nothing on standard output.
    void unreachableRelayIsARefusal() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        const Run run =
            velomar({QStringLiteral("--login"), QStringLiteral("a@b.c"), QStringLiteral("--relay"), base},
                    "secret12\n");
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.err.trimmed().isEmpty());
        QVERIFY(run.out.isEmpty());
    }

    // Seeds address, e-mail and token, then checks that logout removes the token and the e-mail
    // but keeps the relay address.
    void logoutForgetsTheLogin() {
        CloudSettings settings(settingsPath());
        QVERIFY(settings.setStrings({{CloudSettings::relayUrlKey, QStringLiteral("http://10.0.0.2:8765")},
                                     {CloudSettings::emailKey, QStringLiteral("a@b.c")},
                                     {CloudSettings::tokenKey, QStringLiteral("tok-1")}}));
        const Run run = velomar({QStringLiteral("--logout")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("未登录\n"));
        QCOMPARE(settings.string(CloudSettings::tokenKey), std::nullopt);
        QCOMPARE(settings.string(CloudSettings::emailKey), std::nullopt);
        QCOMPARE(settings.string(CloudSettings::relayUrlKey), QStringLiteral("http://10.0.0.2:8765"));
    }

    // Each row is a wrong combination of arguments. Each must exit with 2, print the help hint,
    // and write no settings file, so misuse is caught before anything is saved.
    void misuseIsAUsageError_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("relay alone") << QStringList{"--relay", "http://x"};
        QTest::newRow("unknown option") << QStringList{"--bogus"};
        QTest::newRow("stray argument") << QStringList{"stray"};
        QTest::newRow("two commands") << QStringList{"--login", "a@b.c", "--logout"};
        QTest::newRow("login and headless") << QStringList{"--login", "a@b.c", "--headless"};
        QTest::newRow("login without address") << QStringList{"--login"};
    }
    void misuseIsAUsageError() {
        QFETCH(QStringList, arguments);
        const Run run = velomar(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("Try 'velomar --help'."), run.err.constData());
        QVERIFY(!QFile::exists(settingsPath()));
    }

    void passwordTypedOnATerminalIsNotEchoed() {
        // An empty result means script is not on PATH, and the test is skipped.
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("script (util-linux) is not installed: no terminal to type on");
        StubHttpServer server;
        server.answer(200, "{\"token\":\"tok-tty\"}");
        // Both paths are single-quoted because script -c hands the whole line to a shell.
        const QString commandLine = QStringLiteral("'%1' --login a@b.c --relay '%2'")
                                        .arg(QStringLiteral(VELOMAR_BINARY), server.baseUrl());

        // `script` puts the program on a terminal of its own and copies what we write to it.
        QProcess terminal;
        // -q keeps script quiet, -e returns the child's exit code, -c runs the command line, and
        // /dev/null as the typescript file keeps no copy of the session.
        terminal.start(script, {QStringLiteral("-qec"), commandLine, QStringLiteral("/dev/null")});
        QVERIFY(terminal.waitForStarted(10000));
        QByteArray screen;
        connect(&terminal, &QProcess::readyReadStandardOutput, this,
                [&] { screen += terminal.readAllStandardOutput(); });
        // The password is typed only after the prompt is on screen, as a person would type it.
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("密码: "), 10000);
        terminal.write("typed-secret-1\n");
        QTRY_COMPARE_WITH_TIMEOUT(terminal.state(), QProcess::NotRunning, 20000);
        // Output that is still buffered after exit is collected here, because readyRead may not
        // have delivered the last bytes.
        screen += terminal.readAllStandardOutput();

        QCOMPARE(terminal.exitCode(), 0);
        // The screen must not show the typed secret, yet the stub must receive it in the request
        // body.
        QVERIFY2(!screen.contains("typed-secret-1"), screen.constData());
        QVERIFY2(screen.contains("登录成功: a@b.c"), screen.constData());
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(server.requests().first().body.contains("\"password\":\"typed-secret-1\""));
    }
};

QTEST_GUILESS_MAIN(TestCloudCommandLine)
#include "tst_cloudcommandline.moc"
