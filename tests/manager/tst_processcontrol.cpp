#include "fakes/TestHome.h"
#include "manager/AIAgentManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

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

    QProcess* start(const QString& name) {
        const QString path = m_home->path() + QStringLiteral("/bin/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!QFile::exists(path) && !QFile::copy(QStringLiteral(VELOMAR_TEST_SLEEPER), path))
            qFatal("cannot copy the sleeper");
        auto process = std::make_unique<QProcess>();
        process->start(path, {});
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
        QVERIFY(!confirmed->isRunning);
        QCOMPARE(manager.runningCount(), 0);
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
        QCOMPARE(manager.runningCount(), 2);
        manager.handleAction(QStringLiteral("terminateAll"), std::nullopt);
        QCOMPARE(manager.runningCount(), 0);
        QVERIFY(claude->waitForFinished(5000));
        QVERIFY(cursor->waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestProcessControl)
#include "tst_processcontrol.moc"
