// The shell on a real X server (Xvfb) with a real tray host (trayer): the relay check before
// the tray icon, the icon embedded in the tray, real clicks opening the 720 × 560 panel below it
// and closing it again, and the badge following a real process named claude.
#include "XvfbSession.h"

#include "fakes/TestHome.h"

#include "manager/AIAgentManager.h"
#include "platform/Workspace.h"
#include "ui/AppDelegate.h"
#include "ui/PopoverPanel.h"
#include "ui/StatusIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Set up by main() before the application object exists.
XvfbSession* display = nullptr;
QString displayProblem;
QString claudeDirectory; // holds `claude`, a copy of sleep, and is first on PATH

// Processes named exactly `name`, from /proc.
QList<qint64> processesNamed(const QString& name) {
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile comm(QStringLiteral("/proc/") + entry + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            found << pid;
    }
    return found;
}

bool click(const QPoint& at) {
    QProcess xdotool;
    xdotool.setProcessEnvironment(display->environment());
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

int greenPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && pixel.green() > 150 && pixel.red() < 120 && pixel.blue() < 140)
                ++count;
        }
    }
    return count;
}

} // namespace

class TestTrayShell : public QObject {
    Q_OBJECT

    std::unique_ptr<AIAgentManager> m_manager;
    std::unique_ptr<AppDelegate> m_delegate;
    bool m_trayExistedAtRelayCheck = true;
    int m_relayChecks = 0;

    QRect iconGeometry() const { return m_delegate->statusItem()->geometry(); }
    PopoverPanel* panel() const { return m_delegate->popover(); }

private slots:
    void initTestCase() {
        if (!displayProblem.isEmpty())
            QSKIP(qPrintable(displayProblem));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        AIAgentManager::Options options;
        options.refreshInterval = 300ms;
        m_manager = std::make_unique<AIAgentManager>(createPlatformWorkspace(), nullptr, options);
        AppDelegate::Options shell;
        shell.ensureRelayRunning = [this] {
            ++m_relayChecks;
            m_trayExistedAtRelayCheck =
                m_delegate->statusItem() != nullptr || !qApp->topLevelWidgets().isEmpty();
        };
        m_delegate = std::make_unique<AppDelegate>(*m_manager, nullptr, nullptr, shell);
        m_delegate->applicationDidFinishLaunching();
    }
    void cleanupTestCase() {
        m_delegate.reset();
        m_manager.reset();
    }
    void cleanup() {
        if (m_delegate)
            m_delegate->closePopover();
        QTest::qWait(100);
    }

    void relayIsCheckedBeforeTheTrayIconExists() {
        QCOMPARE(m_relayChecks, 1);
        QVERIFY(!m_trayExistedAtRelayCheck);
        QVERIFY(!m_delegate->isWindowMode());
    }

    void theIconIsEmbeddedInTheTray() {
        QVERIFY(m_delegate->statusItem()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(iconGeometry().isValid() && !iconGeometry().isEmpty(), 10000);
        // trayer sits in the top right corner of the 1280 × 800 screen.
        QVERIFY2(iconGeometry().top() < 40 && iconGeometry().left() > 1000,
                 qPrintable(QStringLiteral("%1,%2").arg(iconGeometry().x()).arg(iconGeometry().y())));
        QVERIFY(!panel()->isVisible());
    }

    void aClickOpensThePanelBelowTheIconAndASecondClickClosesIt() {
        QTRY_VERIFY_WITH_TIMEOUT(!iconGeometry().isEmpty(), 10000);
        QVERIFY(click(iconGeometry().center()));
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isVisible(), 10000);
        QCOMPARE(panel()->kind(), PopoverPanel::Kind::popup);
        QCOMPARE(panel()->frameGeometry().size(), QSize(720, 560));
        QVERIFY(panel()->geometry().top() > iconGeometry().bottom());
        QVERIFY(panel()->geometry().top() <= iconGeometry().bottom() + 8);
        QCOMPARE(panel()->geometry().right(), 1279); // as far right as the screen allows
        QVERIFY(m_delegate->isPopoverShown());

        // The press on the icon closes the panel and is not passed on to reopen it.
        QVERIFY(click(iconGeometry().center()));
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isVisible(), 10000);
        QTest::qWait(500);
        QVERIFY(!panel()->isVisible());

        // …and the next one opens it again.
        QVERIFY(click(iconGeometry().center()));
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isVisible(), 10000);
    }

    void aClickElsewhereClosesThePanel() {
        m_delegate->showPopover();
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isVisible(), 10000);
        QVERIFY(click(QPoint(60, 760)));
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isVisible(), 10000);
        // A click elsewhere while it is closed changes nothing.
        QVERIFY(click(QPoint(60, 760)));
        QTest::qWait(300);
        QVERIFY(!panel()->isVisible());
    }

    void theBadgeFollowsAProcessNamedClaude() {
        // Another process named claude on this machine would keep the agent running.
        if (!QTest::qWaitFor([] { return processesNamed(QStringLiteral("claude")).isEmpty(); }, 30000))
            QSKIP("another process named claude keeps running on this machine");
        // Two refreshes that saw no claude: the only agent this home knows of is stopped.
        QSignalSpy refreshed(m_manager.get(), &AIAgentManager::didRefresh);
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 2, 10000);
        const int before = m_manager->runningCount();
        QCOMPARE(before, 0);
        QCOMPARE(m_delegate->statusTitle(), QString());
        QCOMPARE(m_delegate->statusBadge(), 0);

        QProcess claude;
        claude.start(claudeDirectory + QStringLiteral("/claude"), {QStringLiteral("600")});
        QVERIFY(claude.waitForStarted());
        const auto stop = qScopeGuard([&claude] {
            claude.terminate();
            claude.waitForFinished(5000);
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->runningCount(), before + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_delegate->statusTitle(), QLatin1Char(' ') + QString::number(before + 1),
                                  5000);
        QCOMPARE(m_delegate->statusBadge(), before + 1);
        QCOMPARE(m_delegate->statusItem()->toolTip(),
                 QStringLiteral("Velomar ") + QString::number(before + 1));
        QVERIFY(greenPixels(m_delegate->statusItem()->icon().pixmap(22).toImage()) > 8);

        claude.terminate(); // by its PID
        QVERIFY(claude.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->runningCount(), before, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_delegate->statusTitle(), StatusIcon::title(before), 5000);
        QCOMPARE(m_delegate->statusBadge(), before);
        QCOMPARE(m_delegate->statusItem()->toolTip(), QStringLiteral("Velomar"));
        QCOMPARE(greenPixels(m_delegate->statusItem()->icon().pixmap(22).toImage()), 0);
    }
};

int main(int argc, char* argv[]) {
    // Nothing the manager saves lands in the real home, however the test is started.
    TestHome home;
    // The X server and the tray must exist before the application object connects to them.
    XvfbSession session;
    QString problem;
    if (session.start(&problem) && session.startTrayHost(&problem)) {
        qputenv("DISPLAY", session.display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        display = &session;
    } else {
        displayProblem = problem;
    }
    qunsetenv("WAYLAND_DISPLAY");

    // `claude` found on PATH, so that the agent counts as installed.
    QTemporaryDir bin;
    claudeDirectory = bin.path();
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty() || !QFile::copy(sleep, claudeDirectory + QStringLiteral("/claude")))
        displayProblem = QStringLiteral("cannot make a copy of sleep named claude");
    qputenv("PATH", (claudeDirectory + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));

    QApplication app(argc, argv);
    TestTrayShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayshell.moc"
