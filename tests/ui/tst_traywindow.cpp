// The program itself on a real X server (Xvfb): plain `velomar` becomes the tray icon when a
// tray host (trayer) runs, opens its panel as a window that quits on closing when none does,
// does so too with --window, and runs headless without a display it can open.
#include "XvfbSession.h"

#include "fakes/TestHome.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Both the panel and the embedded tray icon are windows named Velomar, so the tests tell the panel
// apart from the icon by this exact size when they call mappedWindows.
const QSize panelSize(720, 560);
// The program prints this line when it opens as a window for lack of a tray. The test without a
// tray host expects it exactly once; the tests with a tray host, with or without --window, expect
// it not at all.
const QString windowLine =
    QStringLiteral("No system tray found: Velomar opens as a window; closing it quits.");

// Returns at once if the process is not running, so an explicit call followed by the one in
// ~Program does no harm. If terminate is not honoured within 10 seconds, the process is killed and
// waited for with the default timeout.
void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The program with its output collected, ended (by PID) when the test ends.
struct Program {
    QProcess process;
    // Everything the program has written since start, read as it arrives so that QTRY checks can
    // poll text().
    QByteArray output;

    void start(const QProcessEnvironment& environment, const QStringList& arguments) {
        process.setProcessEnvironment(environment);
        // Merged channels let text() search stderr and stdout as one stream, whatever channel the
        // program uses for a message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Connected before start so no early output is lost; the lambda captures this, which stays
        // valid because the connection dies with the process member.
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        process.start(QStringLiteral(VELOMAR_BINARY), arguments);
    }
    QString text() const { return QString::fromUtf8(output); }
    // A QVERIFY that fails returns from the test early; this still ends the program before cleanup
    // tears down its X server.
    ~Program() { stopProcess(process); }
};

} // namespace

// Each test makes its own X server and throwaway home. The Program is a local of the test
// function, so it ends before cleanup resets them.
class TestTrayWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<XvfbSession> m_x;

    // A display of its own for each test.
    bool startDisplay(bool withTray) {
        // Replacing the pointer destroys the previous test's session, if any is left.
        m_x = std::make_unique<XvfbSession>();
        QString error;
        // The tray host is started only once the server is up. Because of the short-circuit, error
        // holds the first failure.
        if (!m_x->start(&error) || (withTray && !m_x->startTrayHost(&error))) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }

private slots:
    void initTestCase() {
        // The whole case is skipped if any tool is missing; xdotool is needed only for the real
        // click.
        for (const char* program : {"Xvfb", "trayer", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
        }
    }
    // The program's files go to a throwaway home, however the test is started.
    void init() { m_home = std::make_unique<TestHome>(); }
    void cleanup() {
        // The server goes before the home it may have used.
        m_x.reset();
        m_home.reset();
    }

    void withoutATrayHostThePanelIsAWindowAndClosingItQuits() {
        QVERIFY(startDisplay(false));
        Program velomar;
        velomar.start(m_x->environment(), {});
        QVERIFY(velomar.process.waitForStarted());
        // Runs on scope exit and dumps the program's output only when the test has failed.
        const auto report = qScopeGuard([&velomar] {
            if (QTest::currentTestFailed())
                qInfo().noquote() << "velomar said:\n" << velomar.text();
        });
        QTRY_VERIFY_WITH_TIMEOUT(velomar.text().contains(windowLine), 20000);
        QCOMPARE(velomar.text().count(windowLine), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_x->mappedWindows(QStringLiteral("Velomar"), panelSize).size(), 1, 20000);

        // Closing the only panel window must make the program quit on its own with code 0 and a
        // normal exit.
        QVERIFY(m_x->closeWindow(m_x->mappedWindows(QStringLiteral("Velomar"), panelSize).first().id));
        QVERIFY(velomar.process.waitForFinished(10000));
        QCOMPARE(velomar.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velomar.process.exitCode(), 0);
    }

    void withATrayHostPlainVelomarIsATrayIconThatOpensThePanel() {
        QVERIFY(startDisplay(true));
        Program velomar;
        velomar.start(m_x->environment(), {});
        QVERIFY(velomar.process.waitForStarted());
        const auto report = qScopeGuard([&velomar] {
            if (QTest::currentTestFailed())
                qInfo().noquote() << "velomar said:\n" << velomar.text();
        });
        // The icon is embedded in the tray: a small "Velomar" window in the top right corner.
        XvfbSession::Window icon;
        // The lambda is re-run on each try, and the window it finds is copied into icon for the
        // click below. An icon is mapped, named Velomar, at most 64 × 64, and left of its left
        // edge lies more than half of the 1280 pixel wide screen.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const XvfbSession::Window& window : m_x->windows()) {
                    if (window.mapped && window.name == QLatin1String("Velomar") &&
                        window.geometry.width() <= 64 && window.geometry.height() <= 64 &&
                        window.geometry.left() > 640) {
                        icon = window;
                        return true;
                    }
                }
                return false;
            }(),
            20000);
        // In tray mode no panel is open until the icon is clicked.
        QVERIFY(m_x->mappedWindows(QStringLiteral("Velomar"), panelSize).isEmpty());
        QVERIFY(!velomar.text().contains(windowLine));

        // A real click on it opens the panel below it.
        const QPoint centre = icon.geometry.center();
        QProcess click;
        click.setProcessEnvironment(m_x->environment());
        click.start(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY2(click.waitForFinished(10000) && click.exitCode() == 0, "xdotool");
        QTRY_COMPARE_WITH_TIMEOUT(m_x->mappedWindows(QStringLiteral("Velomar"), panelSize).size(), 1, 10000);
        const QRect panel = m_x->mappedWindows(QStringLiteral("Velomar"), panelSize).first().geometry;
        QVERIFY(panel.top() > icon.geometry.bottom());
        // 1279 is the last pixel column of the 1280 pixel wide screen.
        QCOMPARE(panel.right(), 1279); // pushed left to stay on the screen

        // The program is expected to end with code 0 after terminate, not to be killed.
        stopProcess(velomar.process);
        QCOMPARE(velomar.process.exitCode(), 0);
    }

    void windowOptionShowsTheWindowDespiteATray() {
        QVERIFY(startDisplay(true));
        Program velomar;
        velomar.start(m_x->environment(), {QStringLiteral("--window")});
        QVERIFY(velomar.process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(m_x->mappedWindows(QStringLiteral("Velomar"), panelSize).size(), 1, 20000);
        // Asked for, not for want of a tray: nothing to report.
        QVERIFY(!velomar.text().contains(windowLine));
        QVERIFY(m_x->closeWindow(m_x->mappedWindows(QStringLiteral("Velomar"), panelSize).first().id));
        QVERIFY(velomar.process.waitForFinished(10000));
        QCOMPARE(velomar.process.exitCode(), 0);
    }

    void withoutADisplayItRunsHeadless_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("no DISPLAY") << "";
        // A display number for which no server is started, so the connection fails instead of
        // finding no variable.
        QTest::newRow("a display nobody serves") << ":4999";
    }
    void withoutADisplayItRunsHeadless() {
        QFETCH(QString, display);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With Wayland and any platform override gone, only the DISPLAY value decides whether a
        // display can be opened.
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display.isEmpty())
            environment.remove(QStringLiteral("DISPLAY"));
        else
            environment.insert(QStringLiteral("DISPLAY"), display);
        Program velomar;
        velomar.start(environment, {});
        QVERIFY(velomar.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            velomar.text().contains(QStringLiteral("No display found: running headless.")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(velomar.text().contains(QStringLiteral("Velomar running headless")), 20000);
        stopProcess(velomar.process);
        QCOMPARE(velomar.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velomar.process.exitCode(), 0);
    }
};

// The test itself opens no windows; it watches the program's windows through the X session, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestTrayWindow)
#include "tst_traywindow.moc"
