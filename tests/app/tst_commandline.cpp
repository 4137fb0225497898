/*
 * Runs the built velomar binary as a child process and checks what it prints and its exit status.
 * Before every test function, init creates a fresh TestHome with a bin folder holding a copy of
 * sleep named claude. run puts that folder first on PATH. usage is data-driven: each row gives
 * arguments, an exit status and patterns that standard output and standard error must match in
 * full. snapshot parses the output as ordered JSON to check key order, the fields present in each
 * form and that ClaudeCode is listed.
 */
#include "fakes/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

// `velomar` run as a person or a script would run it, in a throwaway home where a copy of
// `sleep` named claude is installed: what each command line prints, where, and its exit status.
class TestCommandLine : public QObject {
    Q_OBJECT

    struct Result {
        // Stays -1 when the process did not start, timed out or crashed, so no expected status of
        // 0 or 2 matches.
        int status = -1;
        QByteArray out;
        QByteArray err;
    };

    std::unique_ptr<TestHome> m_home;

    // Each call starts a new process with the system environment. The home's bin folder is
    // prepended to PATH so that the claude copy is found first.
    Result run(const QStringList& arguments) {
        QProcess velomar;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), m_home->path() + QStringLiteral("/bin:") +
                                                       environment.value(QStringLiteral("PATH")));
        velomar.setProcessEnvironment(environment);
        velomar.start(QStringLiteral(VELOMAR_BINARY), arguments);
        // Allows 60 s. On failure the child is killed and reaped before an empty Result is
        // returned.
        if (!velomar.waitForStarted() || !velomar.waitForFinished(60000)) {
            velomar.kill();
            velomar.waitForFinished();
            return {};
        }
        // A crash reports -1 rather than an exit code.
        return {velomar.exitStatus() == QProcess::NormalExit ? velomar.exitCode() : -1,
                velomar.readAllStandardOutput(), velomar.readAllStandardError()};
    }

private slots:
    void init() {
        m_home = std::make_unique<TestHome>();
        const QString claude = m_home->path() + QStringLiteral("/bin/claude");
        QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/bin")));
        // Fails the test when no sleep is found on PATH.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), claude));
    }
    void cleanup() { m_home.reset(); }

    void usage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // a pattern standard output must match whole
        QTest::addColumn<QString>("err"); // the same for standard error

        // The doubled backslashes leave "\n" in the pattern, which the regex reads as a newline.
        const QString hint = QStringLiteral("Try 'velomar --help'.\\n");
        // Matches output such as "Velomar 1.4.2" followed by a newline.
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Velomar \\d+\\.\\d+\\.\\d+\\n"
                                 << "";
        QTest::newRow("help")
            << QStringList{"--help"} << 0
            << "(?s)Usage: .*--version.*--snapshot.*--pretty.*--headless.*--window.*--usage.*--json.*"
            << "";
        // Argument errors exit with status 2, and the anchored empty pattern requires stdout to be
        // empty.
        QTest::newRow("unknown option") << QStringList{"--snapshto"} << 2 << ""
                                        << "velomar: Unknown option 'snapshto'.\\n" + hint;
        QTest::newRow("stray argument") << QStringList{"snapshot"} << 2 << ""
                                        << "velomar: unexpected argument 'snapshot'\\n" + hint;
        QTest::newRow("stray argument after an option") << QStringList{"--snapshot", "now"} << 2 << ""
                                                        << "velomar: unexpected argument 'now'\\n" + hint;
        // The shared message for every row that combines options meant to be used on their own.
        const QString alone = QStringLiteral("velomar: --snapshot, --headless, --login, --register, "
                                             "--logout, --window and --usage go alone\\n");
        QTest::newRow("snapshot with headless")
            << QStringList{"--snapshot", "--headless"} << 2 << "" << alone + hint;
        QTest::newRow("window with headless")
            << QStringList{"--window", "--headless"} << 2 << "" << alone + hint;
        QTest::newRow("usage with snapshot")
            << QStringList{"--usage", "--snapshot"} << 2 << "" << alone + hint;
        QTest::newRow("pretty alone") << QStringList{"--pretty"} << 2 << ""
                                      << "velomar: --pretty goes with --snapshot\\n" + hint;
        QTest::newRow("pretty with headless") << QStringList{"--headless", "--pretty"} << 2 << ""
                                              << "velomar: --pretty goes with --snapshot\\n" + hint;
        QTest::newRow("json alone") << QStringList{"--json"} << 2 << ""
                                    << "velomar: --json goes with --usage\\n" + hint;
        QTest::newRow("json with snapshot") << QStringList{"--snapshot", "--json"} << 2 << ""
                                            << "velomar: --json goes with --usage\\n" + hint;
    }
    void usage() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Result result = run(arguments);
        QCOMPARE(result.status, status);
        const auto whole = [](const QString& pattern) {
            // anchoredPattern ties the pattern to both ends, so the whole output must match.
            return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
        };
        // On failure, the actual output is printed as the message.
        QVERIFY2(whole(out).match(QString::fromUtf8(result.out)).hasMatch(), result.out.constData());
        QVERIFY2(whole(err).match(QString::fromUtf8(result.err)).hasMatch(), result.err.constData());
    }

    // One compact line with the icons for scripts (as peers receive it); an indented document
    // without them for people, keys in the same order.
    void snapshot_data() {
        QTest::addColumn<bool>("pretty");
        QTest::newRow("for scripts") << false;
        QTest::newRow("for people") << true;
    }
    void snapshot() {
        QFETCH(bool, pretty);
        const Result result = run(pretty ? QStringList{"--snapshot", "--pretty"} : QStringList{"--snapshot"});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.err, QByteArray());
        // Compact output is exactly one line; pretty output spans several, with top-level keys
        // indented by two spaces.
        QVERIFY(result.out.endsWith('\n'));
        QCOMPARE(result.out.count('\n') > 1, pretty);
        QCOMPARE(result.out.contains("\n  \"agents\": ["), pretty);

        // With exceptions disabled, invalid JSON parses to a discarded value and the is_object
        // check fails. ordered_json keeps the order of the output, so begin() is the first key
        // printed.
        const auto document = nlohmann::ordered_json::parse(result.out.toStdString(), nullptr, false);
        QVERIFY(document.is_object());
        QCOMPARE(document.begin().key(), std::string("type"));
        QCOMPARE(document.value("type", std::string()), std::string("snapshot"));
        QVERIFY(document.at("timestamp").is_number());
        bool claudeListed = false;
        for (const auto& agent : document.at("agents")) {
            QCOMPARE(agent.begin().key(), std::string("id"));
            // Icons appear only in the compact form.
            QCOMPARE(agent.contains("iconBase64"), !pretty);
            // The claude copy on PATH should make ClaudeCode show up in the list.
            claudeListed = claudeListed || agent.value("name", std::string()) == "ClaudeCode";
        }
        QVERIFY(claudeListed);
    }
};

// Runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
