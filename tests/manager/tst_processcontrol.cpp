#include "fakes/TestHome.h"
#include "manager/AIAgentManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const AIAgentApp* find(const QList<AIAgentApp>& agents, const QString& name) {
    for (const AIAgentApp& agent : agents) {
        if (agent.name() == name)
            return &agent;
    }
    return nullptr;
}

} // namespace

// Process control on the real workspace and real processes: copies of a small sleeping
// program named claude (the command-line agent) and cursor (a desktop application with a
// desktop entry in the fixture home).
class TestProcessControl : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    QByteArray m_savedPath;
    std::shared_ptr<Workspace> m_workspace;
    std::vector<std::unique_ptr<QProcess>> m_processes;

    // A copy of the sleeper named `name`, on PATH, started with the arguments; in a session of
    // its own (as a daemon is) when asked.
    QProcess* start(const QString& name, const QStringList& arguments = {}, bool ownSession = false) {
        const QString path = m_home->path() + QStringLiteral("/bin/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!QFile::exists(path) && !QFile::copy(QStringLiteral(VELOMAR_TEST_SLEEPER), path))
            qFatal("cannot copy the sleeper");
        auto process = std::make_unique<QProcess>();
        if (ownSession)
            process->setChildProcessModifier([] { ::setsid(); });
        process->start(path, arguments);
        if (!process->waitForStarted())
            qFatal("cannot start %s", qPrintable(name));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // Refreshes until `name` shows running with the pid of `process`. Skips the test when
    // another process of that name runs here: it must not be signalled.
    bool waitUntilRunning(AIAgentManager& manager, const QString& name, const QProcess& process) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
            manager.refresh();
            refreshed.wait(5000);
            const AIAgentApp* agent = find(manager.agents(), name);
            if (agent && agent->isRunning)
                return agent->pid == process.processId();
        }
        return false;
    }

    // Whether an application of one of these bundles that this test did not start runs here:
    // quitting an application quits every instance, so the test must not ask for it then.
    bool othersRun(const QStringList& bundles, const QList<qint32>& ours) const {
        for (const RunningApplication& application : m_workspace->runningApplications()) {
            if (bundles.contains(application.bundleIdentifier, Qt::CaseInsensitive) &&
                !ours.contains(application.processIdentifier))
                return true;
        }
        return false;
    }

    // Processes of other test programs may carry the same name and come and go at any time:
    // once ours has ended, the agent shows stopped, or running as another process of that
    // name, never as ours.
    static void verifyStoppedOrAnother(const AIAgentApp& agent, qint32 ended, const QString& processName) {
        QVERIFY(agent.pid != std::optional<qint32>(ended));
        if (agent.isRunning) {
            QVERIFY(agent.pid);
            QFile comm(QStringLiteral("/proc/%1/comm").arg(*agent.pid));
            QVERIFY(comm.open(QIODevice::ReadOnly));
            QCOMPARE(comm.readAll().trimmed(), processName.toUtf8());
        }
    }

private slots:
    void init() {
        m_home = std::make_unique<TestHome>();
        m_home->writeFile(QStringLiteral("share/applications/cursor.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Cursor\nExec=cursor %F\n");
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_home->path()) + "/bin:" + m_savedPath);
        m_workspace = createPlatformWorkspace();
    }
    void cleanup() {
        for (auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        m_processes.clear();
        qputenv("PATH", m_savedPath);
        m_workspace.reset();
        m_home.reset();
    }

    void terminateApp_data() {
        QTest::addColumn<QString>("agentName");
        QTest::addColumn<QString>("processName");
        QTest::newRow("command-line agent") << "ClaudeCode"
                                            << "claude";
        QTest::newRow("desktop application") << "Cursor"
                                             << "cursor";
    }
    void terminateApp() {
        QFETCH(QString, agentName);
        QFETCH(QString, processName);
        QProcess* process = start(processName);
        AIAgentManager::Options options;
        options.refreshInterval = 1h;
        AIAgentManager manager(m_workspace, nullptr, options);
        if (!waitUntilRunning(manager, agentName, *process))
            QSKIP("another process with that name runs on this machine; not signalling it");
        const qint32 ours = static_cast<qint32>(process->processId());
        if (othersRun({find(manager.agents(), agentName)->bundleId()}, {ours}))
            QSKIP("another instance of the application runs on this machine; not signalling it");

        QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
        manager.terminateApp(*find(manager.agents(), agentName));
        const AIAgentApp* shown = find(manager.agents(), agentName);
        QVERIFY(shown && !shown->isRunning && !shown->pid);
        QCOMPARE(shown->activity.state, AgentState::stopped);

        QVERIFY(process->waitForFinished(5000));
        QCOMPARE(process->exitStatus(), QProcess::CrashExit); // ended by the signal

        // The refresh the termination scheduled confirms it.
        QVERIFY(refreshed.wait(5000));
        const AIAgentApp* confirmed = find(manager.agents(), agentName);
        QVERIFY(confirmed);
        verifyStoppedOrAnother(*confirmed, ours, processName);
        const auto shownRunning = std::count_if(manager.agents().cbegin(), manager.agents().cend(),
                                                [](const AIAgentApp& agent) { return agent.isRunning; });
        QCOMPARE(manager.runningCount(), static_cast<int>(shownRunning));
    }

    // A peer's "activate" or "launch" for a running claude starts nothing: no second session
    // in a new terminal. The terminal emulator here is a script that writes down each start;
    // there is no display, so there is no window to show either, and one line says so. Once
    // claude has stopped, launching starts it in that terminal.
    void openingARunningCommandLineAgentStartsNothing_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("activate") << "activate";
        QTest::newRow("launch") << "launch";
    }
    void openingARunningCommandLineAgentStartsNothing() {
        QFETCH(QString, action);
        const QString terminal = m_home->writeFile(QStringLiteral("recording-terminal"),
                                                   "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.ran\"\n");
        QVERIFY(QFile::setPermissions(terminal, QFile::permissions(terminal) | QFile::ExeOwner));
        const QByteArray savedTerminal = qgetenv("TERMINAL");
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        qputenv("TERMINAL", QFile::encodeName(terminal));
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        const auto restore = qScopeGuard([&] {
            qputenv("TERMINAL", savedTerminal);
            qputenv("DISPLAY", savedDisplay);
            qputenv("WAYLAND_DISPLAY", savedWayland);
        });
        const auto started = [&] {
            QFile ran(terminal + QStringLiteral(".ran"));
            return ran.open(QIODevice::ReadOnly)
                       ? QString::fromUtf8(ran.readAll()).split('\n', Qt::SkipEmptyParts)
                       : QStringList();
        };

        QProcess* claude = start(QStringLiteral("claude"));
        AIAgentManager::Options options;
        options.refreshInterval = 1h;
        QStringList lines;
        options.log = [&lines](const QString& line) { lines << line; };
        AIAgentManager manager(m_workspace, nullptr, options);
        if (!waitUntilRunning(manager, QStringLiteral("ClaudeCode"), *claude))
            QSKIP("another process named claude runs on this machine");
        const AIAgentApp agent = *find(manager.agents(), QStringLiteral("ClaudeCode"));

        manager.handleAction(action, agent.id());
        QTest::qWait(500); // a start would have run the script by now
        QCOMPARE(started(), QStringList());
        QCOMPARE(lines,
                 QStringList{QStringLiteral("[AIAgentManager] Claude Code (pid %1) has no window to bring to "
                                            "the front; nothing started")
                                 .arg(claude->processId())});
        QCOMPARE(claude->state(), QProcess::Running);

        // Stopped, it is started, in the terminal.
        const qint32 ours = static_cast<qint32>(claude->processId());
        claude->kill();
        QVERIFY(claude->waitForFinished());
        QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
        manager.refresh();
        QVERIFY(refreshed.wait(5000));
        verifyStoppedOrAnother(*find(manager.agents(), QStringLiteral("ClaudeCode")), ours,
                               QStringLiteral("claude"));
        if (QTest::currentTestFailed())
            return;
        if (find(manager.agents(), QStringLiteral("ClaudeCode"))->isRunning)
            QSKIP("another process named claude started on this machine meanwhile");
        manager.launchApp(*find(manager.agents(), QStringLiteral("ClaudeCode")));
        QTRY_COMPARE(started(), (QStringList{QStringLiteral("-e"), agent.appPath}));
        QCOMPARE(agent.appPath, m_home->path() + QStringLiteral("/bin/claude"));
    }

    // Quitting Codex leaves its detached "codex app-server" daemon running; the daemon is not
    // Codex: it is not signalled, and afterwards Codex shows as stopped.
    void quitLeavesTheBackgroundHelperAlone() {
        for (const RunningApplication& application : m_workspace->runningApplications()) {
            if (application.bundleIdentifier == QLatin1String("com.openai.codex"))
                QSKIP("another process named codex runs on this machine; not signalling it");
        }
        // The daemon first, so that it has the lower pid.
        QProcess* daemon =
            start(QStringLiteral("codex"), {"app-server", "--listen", "unix://", "--managed-daemon"}, true);
        QProcess* codex = start(QStringLiteral("codex"));
        AIAgentManager::Options options;
        options.refreshInterval = 1h;
        AIAgentManager manager(m_workspace, nullptr, options);
        QSignalSpy firstRefresh(&manager, &AIAgentManager::didRefresh);
        QVERIFY(firstRefresh.wait(5000));
        const qint32 daemonPid = static_cast<qint32>(daemon->processId());
        const qint32 codexPid = static_cast<qint32>(codex->processId());
        const AIAgentApp* running = find(manager.agents(), QStringLiteral("ChatGPT"));
        QVERIFY(running && running->isRunning);
        QVERIFY2(running->pid != std::optional<qint32>(daemonPid), "the daemon is not Codex");
        // A codex of another test program, started since the check above, may come first.
        if (running->pid != std::optional<qint32>(codexPid) || othersRun({running->bundleId()}, {codexPid}))
            QSKIP("another process named codex runs on this machine; not signalling it");

        QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
        manager.terminateApp(*find(manager.agents(), QStringLiteral("ChatGPT")));
        QVERIFY(codex->waitForFinished(5000));
        QVERIFY(refreshed.wait(5000));
        const AIAgentApp* shown = find(manager.agents(), QStringLiteral("ChatGPT"));
        QVERIFY(shown);
        QVERIFY2(shown->pid != std::optional<qint32>(daemonPid), "the daemon is not Codex");
        verifyStoppedOrAnother(*shown, codexPid, QStringLiteral("codex"));
        QCOMPARE(daemon->state(), QProcess::Running);
    }

    void terminateAllEndsEveryRunningAgent() {
        QProcess* claude = start(QStringLiteral("claude"));
        QProcess* cursor = start(QStringLiteral("cursor"));
        AIAgentManager::Options options;
        options.refreshInterval = 1h;
        AIAgentManager manager(m_workspace, nullptr, options);
        if (!waitUntilRunning(manager, QStringLiteral("ClaudeCode"), *claude) ||
            !waitUntilRunning(manager, QStringLiteral("Cursor"), *cursor))
            QSKIP("another claude or cursor process runs on this machine; not signalling it");
        const QList<qint32> ours{static_cast<qint32>(claude->processId()),
                                 static_cast<qint32>(cursor->processId())};
        // Every running agent is ended: one of another test program must not be among them.
        for (const AIAgentApp& agent : manager.agents()) {
            if (agent.isRunning && !(agent.pid && ours.contains(*agent.pid)))
                QSKIP("another agent runs on this machine; not signalling it");
        }
        if (othersRun({find(manager.agents(), QStringLiteral("ClaudeCode"))->bundleId(),
                       find(manager.agents(), QStringLiteral("Cursor"))->bundleId()},
                      ours))
            QSKIP("another claude or cursor process runs on this machine; not signalling it");
        QCOMPARE(manager.runningCount(), 2);
        manager.handleAction(QStringLiteral("terminateAll"), std::nullopt);
        QCOMPARE(manager.runningCount(), 0);
        QVERIFY(claude->waitForFinished(5000));
        QVERIFY(cursor->waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestProcessControl)
#include "tst_processcontrol.moc"
