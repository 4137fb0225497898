/*
 * Tests AIAgentManager and its helpers against a FakeWorkspace that records every call and can
 * hold the worker's running-process query to freeze a cycle midway. init() gives each test a fresh
 * TestHome and FakeWorkspace, and the manager reads and writes its store under that home.
 * startManager and refreshOnce wait for didRefresh, so a test begins from an idle manager that has
 * finished a cycle. The tests cover how cycles drop or combine requests, what is published and
 * what is only saved, action dispatch and open-request coalescing, the running-change log lines,
 * and the quick refresh that follows a terminate or launch.
 */
#include "fakes/FakeWorkspace.h"
#include "fakes/TestHome.h"
#include "manager/AIAgentManager.h"
#include "manager/AgentResolution.h"
#include "manager/RefreshCycle.h"
#include "manager/RequestCoalescer.h"
#include "manager/RunningChanges.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <csignal>

using namespace std::chrono_literals;

namespace {

const QString gooseBundle = QStringLiteral("com.block.goose");
const QString goosePath = QStringLiteral("/Applications/Goose.app");
const QString cursorPath = QStringLiteral("/Applications/Cursor.app");
// An opaque identifier used only as given; cursorId below is the record id, the agent name, an
// underscore, then this bundle identifier, the form the resolution tests check through id().
const QString cursorBundle = QStringLiteral("com.todesktop.230313mzl4w4u92");
const QString cursorId = QStringLiteral("Cursor_com.todesktop.230313mzl4w4u92");
const QString claudeCodeId = QStringLiteral("ClaudeCode_com.anthropic.claude-code");

// Timers long enough never to fire during a test unless the test waits for them.
AIAgentManager::Options quietOptions() {
    AIAgentManager::Options options;
    // An hour-long interval keeps the periodic tick out of every test except timerTicksRefresh,
    // which sets its own.
    options.refreshInterval = 1h;
    // Short follow-up delays, so the refresh a launch or terminate schedules arrives well inside a
    // test's wait; terminateAllWithNothingRunningSchedulesNothing waits ten times this long.
    options.launchRefreshDelay = 20ms;
    options.terminateRefreshDelay = 20ms;
    return options;
}

// Linear search by name(); returns a pointer into agents, or nullptr when no record has that name.
const AIAgentApp* find(const QList<AIAgentApp>& agents, const QString& name) {
    for (const AIAgentApp& agent : agents) {
        if (agent.name() == name)
            return &agent;
    }
    return nullptr;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // An unreadable or missing file gives an empty array, so a contains() check on a deleted store
    // reads as false.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAgentManager : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // Shared with every manager the test builds; uninstallThenReinstall swaps in a new instance
    // before starting the next manager.
    std::shared_ptr<FakeWorkspace> m_workspace;

    // Constructing the manager starts its first cycle; the spy is attached just after, which
    // relies on didRefresh not being emitted inside the constructor. On timeout this only warns
    // and returns the manager, so the test's own checks fail later.
    std::unique_ptr<AIAgentManager> startManager(AIAgentManager::Options options = quietOptions()) {
        auto manager = std::make_unique<AIAgentManager>(m_workspace, nullptr, options);
        QSignalSpy refreshed(manager.get(), &AIAgentManager::didRefresh);
        if (!refreshed.wait(5000))
            qWarning("the first refresh did not finish");
        return manager;
    }

    // Returns true only if a cycle completes within five seconds; a refresh asked for while
    // another cycle runs is dropped, so callers use this on an idle manager.
    static bool refreshOnce(AIAgentManager& manager) {
        QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
        manager.refresh();
        return refreshed.wait(5000);
    }

private slots:
    // The workspace's home points at the fresh test home, so the usage store and anything written
    // there stay inside this test.
    void init() {
        m_home = std::make_unique<TestHome>();
        m_workspace = std::make_shared<FakeWorkspace>();
        m_workspace->setHome(m_home->path());
    }
    void cleanup() {
        m_workspace.reset();
        m_home.reset();
    }

    // holdWorkerQueries blocks the worker inside its running query, so the two refresh() calls
    // below arrive while the first cycle is still in progress.
    void requestsDuringACycleAreDropped() {
        m_workspace->addFile(goosePath);
        m_workspace->holdWorkerQueries();
        AIAgentManager manager(m_workspace, nullptr, quietOptions());
        QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
        // Construction itself starts a cycle, so the manager is refreshing before any refresh()
        // call.
        QVERIFY(manager.isRefreshing());
        QTRY_COMPARE(m_workspace->calls().runningQueries, 2); // construction, then the worker
        manager.refresh();
        manager.refresh();
        m_workspace->releaseWorkerQueries();
        QVERIFY(refreshed.wait(5000));
        QVERIFY(!manager.isRefreshing());
        // Gives any cycle the dropped requests might have queued time to run; none may, so exactly
        // one didRefresh and still two running queries.
        QTest::qWait(50);
        QCOMPARE(refreshed.count(), 1);
        QCOMPARE(m_workspace->calls().runningQueries, 2);

        // The next request after the cycle runs a new one.
        QVERIFY(refreshOnce(manager));
        QCOMPARE(m_workspace->calls().runningQueries, 3);
    }

    // With a 30 ms interval the timer alone must produce at least three cycles; the first counted
    // may be the one started by construction.
    void timerTicksRefresh() {
        m_workspace->addFile(goosePath);
        AIAgentManager::Options options = quietOptions();
        options.refreshInterval = 30ms;
        AIAgentManager manager(m_workspace, nullptr, options);
        QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 3, 5000);
    }

    // Removing the store before a cycle whose list matches the published one shows that the cycle
    // still saves and stamps the time, though it emits no agentsChanged.
    void unchangedCycleSavesAndSignalsWithoutRepublishing() {
        m_workspace->addFile(goosePath);
        auto manager = startManager();
        QCOMPARE(manager->agents().size(), 1);
        QVERIFY(QFile::remove(manager->storePath()));
        const QDateTime before = manager->lastRefreshedAt();
        QSignalSpy changed(manager.get(), &AIAgentManager::agentsChanged);
        QSignalSpy stamped(manager.get(), &AIAgentManager::lastRefreshedAtChanged);
        // Lets the clock move so the new timestamp can compare greater than before.
        QTest::qWait(5);
        QVERIFY(refreshOnce(*manager));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(stamped.count(), 1);
        QVERIFY(manager->lastRefreshedAt() > before);
        QVERIFY(QFile::exists(manager->storePath()));
    }

    // Path and icon are fields the comparison ignores: a cycle differing only in them publishes
    // nothing and leaves the old values in agents().
    void changesOnlyInIgnoredFieldsAreNotPublished() {
        m_workspace->addFile(goosePath);
        m_workspace->setRunning({{gooseBundle, 10, false, {}}});
        auto manager = startManager();
        QCOMPARE(manager->agents().at(0).appPath, goosePath);
        QSignalSpy changed(manager.get(), &AIAgentManager::agentsChanged);

        // Found at another path and given a new icon: nothing a person sees changed, so the
        // published record keeps its old path and icon.
        QImage icon(8, 8, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        m_workspace->setApplication(gooseBundle, QStringLiteral("/opt/goose/goose.desktop"));
        m_workspace->setRunning({{gooseBundle, 10, false, icon}});
        // Clears the recorded calls so only this cycle's queries count from here.
        m_workspace->clearCalls();
        manager->refresh();
        QTRY_VERIFY(!manager->isRefreshing());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager->agents().at(0).appPath, goosePath);
        QVERIFY(manager->agents().at(0).icon.cacheKey() != icon.cacheKey());

        // A visible change is published, with the new values of every field.
        m_workspace->setRunning({{gooseBundle, 11, false, icon}});
        QVERIFY(refreshOnce(*manager));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager->agents().at(0).pid, std::optional<qint32>(11));
        QCOMPARE(manager->agents().at(0).icon.cacheKey(), icon.cacheKey());
    }

    void runningCountFollowsThePublishedList() {
        m_workspace->addFile(goosePath);
        m_workspace->addFile(cursorPath);
        auto manager = startManager();
        QSignalSpy counted(manager.get(), &AIAgentManager::runningCountChanged);
        QCOMPARE(manager->runningCount(), 0);
        // The agent at goosePath runs frontmost with pid 3 and the one at cursorPath stays
        // stopped, so exactly one runs and runningCountChanged fires once.
        m_workspace->setRunning({{gooseBundle, 3, true, {}}});
        QVERIFY(refreshOnce(*manager));
        QCOMPARE(manager->runningCount(), 1);
        QCOMPARE(counted.count(), 1);
        // Running agents come first, sampled and then probed: frontmost means 6.5 % CPU, which
        // the fixed profile reads as inferencing.
        const AIAgentApp& goose = manager->agents().at(0);
        QCOMPARE(goose.name(), QStringLiteral("Goose"));
        QCOMPARE(goose.cpuPercent, 6.5);
        QCOMPARE(goose.activity.state, AgentState::inferencing);
        QCOMPARE(goose.activity.modelName, std::optional<QString>(QStringLiteral("Goose Autonomous Agent")));
        QCOMPARE(manager->agents().at(1).activity.state, AgentState::stopped);
    }

    void uninstallThenReinstall() {
        m_workspace->addFile(goosePath);
        // A usage file stamped with today's date, so the manager treats its figures as today's: 70
        // tokens today and 90000000 in history for gooseBundle.
        m_home->writeFile(
            QStringLiteral(".local/share/AIAgentManager/today_usage.json"),
            R"({"dateString":")" + DailyUsageStore::todayString().toUtf8() +
                R"(","agentTodayTokens":{"com.block.goose":70},"agentHistoryTokens":{"com.block.goose":90000000}})");
        {
            AIAgentManager manager(m_workspace, nullptr, quietOptions());
            // Restored before the first cycle starts.
            QCOMPARE(manager.agents().at(0).activity.todayTokens, 70);
            QCOMPARE(manager.agents().at(0).activity.historyTokens, 90000000);
            QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
            QVERIFY(refreshed.wait(5000));
            QCOMPARE(manager.agents().at(0).activity.historyTokens, 90000000); // carried through the cycle
        }

        m_workspace = std::make_shared<FakeWorkspace>(); // nothing installed any more
        m_workspace->setHome(m_home->path());
        auto manager = startManager();
        // With nothing installed the list is empty, and the rewritten store no longer names the
        // agent, so its history is gone.
        QVERIFY(manager->agents().isEmpty());
        QVERIFY(!readFile(manager->storePath()).contains("goose"));

        // The old manager is destroyed first, so the next one starts from the store as the last
        // cycle wrote it.
        manager.reset();
        m_workspace->addFile(goosePath);
        manager = startManager();
        QCOMPARE(manager->agents().size(), 1);
        // Reinstalled after the store dropped it, the agent starts from 45000, the fixed history
        // value the earlier comment calls the profile's floor, not from 90000000.
        QCOMPARE(manager->agents().at(0).activity.historyTokens,
                 45000); // the profile's floor, nothing restored
    }

    void uninstallBetweenCyclesDropsTheAgent() {
        m_workspace->setRunning({{gooseBundle, 10, false, {}}}); // listed only while it runs
        auto manager = startManager();
        QCOMPARE(manager->agents().size(), 1);
        // Once the only source of the record, the running application, disappears, the next cycle
        // drops the agent and the store drops its name.
        m_workspace->setRunning({});
        QVERIFY(refreshOnce(*manager));
        QVERIFY(manager->agents().isEmpty());
        QVERIFY(!readFile(manager->storePath()).contains("goose"));
    }

    // Calls the refresh worker directly with a snapshot of the previous records keyed by name, to
    // see which fields the worker copies into the fresh records.
    void workerCarriesFieldsOverByName() {
        // WorkBuddy's probe changes nothing while its database is missing, so every carried
        // field shows as it was.
        const QString workBuddyBundle = QStringLiteral("com.tencent.workbuddy.mac");
        m_workspace->addFile(QStringLiteral("/Applications/WorkBuddy.app"));
        m_workspace->addFile(goosePath);
        QImage icon(4, 4, QImage::Format_ARGB32);
        icon.fill(Qt::green);
        ApplicationIconCache icons;
        // Builds the previous list the way a cycle would, then stamps marker values on every
        // record.
        QList<AIAgentApp> previous = defaultAgents(*m_workspace, icons);
        for (AIAgentApp& agent : previous) {
            agent.activity.currentTask = QStringLiteral("task");
            agent.activity.modelName = QStringLiteral("model");
            agent.activity.inputTokens = 1;
            agent.activity.outputTokens = 2;
            agent.activity.todayTokens = 3;
            agent.activity.historyTokens = 4;
            agent.activity.tokensPerSec = 5;
            // displayName is set here to show that the worker does not carry it: the fresh record
            // takes its display name from the catalog.
            agent.displayName = QStringLiteral("not carried");
            agent.icon = icon;
        }
        const auto carried = [&](const QList<AIAgentApp>& fresh) {
            const AIAgentApp* agent = find(fresh, QStringLiteral("WorkBuddy"));
            QVERIFY(agent);
            QCOMPARE(agent->activity.currentTask, std::optional<QString>(QStringLiteral("task")));
            QCOMPARE(agent->activity.modelName, std::optional<QString>(QStringLiteral("model")));
            // Carried token counts of 1, 2, 3 and 4 add up to 10; any count reset or recomputed
            // would change the sum.
            QCOMPARE(agent->activity.inputTokens + agent->activity.outputTokens +
                         agent->activity.todayTokens + agent->activity.historyTokens,
                     10);
            QCOMPARE(agent->displayName, QStringLiteral("WorkBuddy"));
            QCOMPARE(agent->icon.cacheKey(), icon.cacheKey());
        };

        m_workspace->setRunning({{workBuddyBundle, 3, false, {}}});
        // With only the WorkBuddy bundle running, it sorts ahead of the stopped agent at
        // goosePath, so two records come back with it first.
        QList<AIAgentApp> fresh = runRefreshWorker(*m_workspace, icons, snapshotByName(previous));
        QCOMPARE(fresh.size(), 2);
        QCOMPARE(fresh[0].name(), QStringLiteral("WorkBuddy")); // running first
        carried(fresh);
        // A running agent keeps the carried rate of 5 tokens per second.
        QCOMPARE(fresh[0].activity.tokensPerSec, 5); // running: kept

        m_workspace->setRunning({});
        fresh = runRefreshWorker(*m_workspace, icons, snapshotByName(previous));
        QCOMPARE(fresh[0].name(), QStringLiteral("WorkBuddy")); // catalog order: 8 before 22
        carried(fresh);
        // Once stopped, the carried rate is set to 0 while the other carried fields stay.
        QCOMPARE(fresh[0].activity.tokensPerSec, 0); // not running: zeroed
    }

    // sortAgents puts running records first, each group by ascending sortOrder, and keeps input
    // order on ties.
    void sortIsStableRunningFirst() {
        auto make = [](const QString& id, qint64 order, bool running) {
            AIAgentApp agent(id, id, id, id, QStringLiteral("/nowhere"), order);
            agent.isRunning = running;
            return agent;
        };
        QList<AIAgentApp> agents = {make("c", 5, false), make("a", 2, false), make("x", 9, true),
                                    make("b", 2, false), make("y", 1, true),  make("z", 9, true)};
        sortAgents(agents);
        QStringList order;
        for (const AIAgentApp& agent : agents)
            order << agent.id();
        // Running y(1), x(9), z(9), with x before z as given; then stopped a(2) and b(2) in input
        // order, then c(5).
        QCOMPARE(order, (QStringList{"y", "x", "z", "a", "b", "c"}));
    }

    // Each row gives an action name, a target and the effects expected in the order actions()
    // builds them: terminations, signals, scripts, activations, opens, then refresh.
    void actions_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("target"); // "-" for none
        QTest::addColumn<QStringList>("expected");

        // The running app at cursorPath, pid 3, is asked to quit and is also sent SIGTERM.
        QTest::newRow("terminate by id") << "terminate" << cursorId << QStringList{"term 3", "signal 3"};
        QTest::newRow("terminate by bundle identifier")
            << "terminate" << cursorBundle << QStringList{"term 3", "signal 3"};
        QTest::newRow("terminate a stopped agent") << "terminate" << gooseBundle << QStringList{};
        QTest::newRow("terminate without target") << "terminate"
                                                  << "-" << QStringList{};
        QTest::newRow("terminate unknown target") << "terminate"
                                                  << "Nobody_x" << QStringList{};
        // Targets match their id or bundle identifier exactly; an upper-cased identifier finds
        // nothing.
        QTest::newRow("target letter case matters") << "terminate" << cursorBundle.toUpper() << QStringList{};
        QTest::newRow("action letter case matters") << "Terminate" << cursorId << QStringList{};
        QTest::newRow("launch") << "launch" << gooseBundle << QStringList{"open " + goosePath};
        QTest::newRow("launch a running agent brings it forward")
            << "launch" << cursorId << QStringList{"script " + cursorBundle, "activate 3"};
        QTest::newRow("activate the running command-line agent")
            << "activate" << claudeCodeId << QStringList{"script com.anthropic.claude-code", "activate 77"};
        QTest::newRow("launch without target") << "launch"
                                               << "-" << QStringList{};
        QTest::newRow("activate a running agent")
            << "activate" << cursorId << QStringList{"script " + cursorBundle, "activate 3"};
        QTest::newRow("activate a stopped agent launches it")
            << "activate" << gooseBundle << QStringList{"open " + goosePath};
        QTest::newRow("activate unknown target") << "activate"
                                                 << "x" << QStringList{};
        // terminateAll ignores the target: it asks pid 3 to quit, sends SIGTERM to the process
        // with pid 77, which gets no quit request, and to pid 3.
        QTest::newRow("terminateAll ignores its target")
            << "terminateAll" << gooseBundle << QStringList{"term 3", "signal 77", "signal 3"};
        QTest::newRow("refresh") << "refresh"
                                 << "-" << QStringList{"refresh"};
        // Action names are matched exactly, so an upper-case refresh does nothing.
        QTest::newRow("refresh in other case") << "REFRESH"
                                               << "-" << QStringList{};
        QTest::newRow("unknown action") << "reboot" << cursorId << QStringList{};
        QTest::newRow("empty action") << "" << cursorId << QStringList{};
    }
    // Starts with the agent at goosePath installed and stopped, the one at cursorPath running as
    // pid 3, and a process named claude with pid 77.
    void actions() {
        QFETCH(QString, action);
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        m_workspace->addFile(goosePath);
        m_workspace->addFile(cursorPath);
        m_workspace->setRunning({{cursorBundle, 3, false, {}}});
        m_workspace->setProcessNamed(QStringLiteral("claude"), 77);
        auto manager = startManager();
        m_workspace->clearCalls();

        // Peers hand commands over through the bound handler.
        AIAgentManager::ActionHandler handler = manager->actionHandler();
        // The test table marks a missing target with "-", which reaches the handler as nullopt.
        handler(action, target == "-" ? std::nullopt : std::optional<QString>(target));
        // Read straight after the call: only an action that starts a cycle at once leaves the
        // manager refreshing here.
        const bool refreshing = manager->isRefreshing();

        const FakeWorkspace::Calls calls = m_workspace->calls();
        QStringList effects;
        for (qint32 pid : calls.terminated)
            effects << QStringLiteral("term %1").arg(pid);
        for (const auto& [pid, signal] : calls.signalsSent) {
            // Every signal sent by these actions must be SIGTERM.
            QCOMPARE(signal, SIGTERM);
            effects << QStringLiteral("signal %1").arg(pid);
        }
        for (const QString& bundle : calls.scripted)
            effects << "script " + bundle;
        for (qint32 pid : calls.activated)
            effects << QStringLiteral("activate %1").arg(pid);
        for (const QString& path : calls.opened)
            effects << "open " + path;
        // Terminate actions are left out of the refresh effect, so their rows list only signals
        // and quit requests.
        if (refreshing && !action.startsWith(QLatin1String("terminate")))
            effects << QStringLiteral("refresh");
        QCOMPARE(effects, expected);
    }

    // An agent that runs but shows no window is left alone: starting it again would make a
    // second copy. One line says so.
    void runningAgentWithoutAWindowIsNotStartedAgain_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("logged");
        QTest::newRow("activate")
            << "activate" << cursorId
            << "[AIAgentManager] Cursor (pid 3, 5) has no window to bring to the front; "
               "nothing started";
        QTest::newRow("launch") << "launch" << cursorId
                                << "[AIAgentManager] Cursor (pid 3, 5) has no window to bring to the front; "
                                   "nothing started";
        QTest::newRow("command-line agent")
            << "activate" << claudeCodeId
            << "[AIAgentManager] Claude Code (pid 77) has no window to bring to the front; nothing started";
    }
    void runningAgentWithoutAWindowIsNotStartedAgain() {
        QFETCH(QString, action);
        QFETCH(QString, target);
        QFETCH(QString, logged);
        m_workspace->addFile(cursorPath);
        m_workspace->setRunning({{cursorBundle, 3, false, {}}, {cursorBundle, 5, false, {}}});
        m_workspace->setProcessNamed(QStringLiteral("claude"), 77);
        // Makes every activation attempt report failure, standing for an app with no window to
        // bring forward.
        m_workspace->setActivateResult(false);
        QStringList lines;
        AIAgentManager::Options options = quietOptions();
        // Captures each log line instead of printing it, so the test can compare the single
        // expected line.
        options.log = [&lines](const QString& line) { lines << line; };
        auto manager = startManager(options);
        m_workspace->clearCalls();

        manager->handleAction(action, target);
        // Activation was attempted but nothing was opened, so no second copy starts.
        QVERIFY(m_workspace->calls().opened.isEmpty());
        QVERIFY(!m_workspace->calls().activated.isEmpty());
        QCOMPARE(lines, QStringList{logged});
    }

    // Repeated "launch" and "activate" requests for one agent within two seconds count once:
    // a phone tapping twice, or several peers at once, start nothing twice.
    void repeatedOpenRequestsCountOnce() {
        m_workspace->addFile(goosePath);
        m_workspace->addFile(cursorPath);
        m_workspace->setRunning({{cursorBundle, 3, false, {}}});
        auto manager = startManager();
        m_workspace->clearCalls();
        // The first launch opens goosePath; the following launch, activate and launch within the
        // window are dropped, so launch and activate share one key per agent.
        for (const char* action : {"launch", "launch", "activate", "launch"})
            manager->handleAction(QString::fromLatin1(action), gooseBundle);
        for (const char* action : {"activate", "activate", "launch"})
            manager->handleAction(QString::fromLatin1(action), cursorId);
        // By id or by bundle identifier, it is the same agent.
        manager->handleAction(QStringLiteral("activate"), cursorBundle);
        const FakeWorkspace::Calls calls = m_workspace->calls();
        QCOMPARE(calls.opened, QStringList{goosePath});
        QCOMPARE(calls.activated, QList<qint32>{3});
        // Other commands are not held back.
        manager->handleAction(QStringLiteral("terminate"), cursorId);
        manager->handleAction(QStringLiteral("terminate"), cursorId);
        QCOMPARE(m_workspace->calls().terminated, (QList<qint32>{3, 3}));
    }

    // Arrival times are milliseconds from zero; each row lists which requests admit() lets
    // through.
    void requestCoalescer_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<int>>("arrivals"); // milliseconds
        QTest::addColumn<QList<bool>>("admitted");
        QTest::newRow("same request within the window")
            << QStringList{"a", "a", "a"} << QList<int>{0, 1, 1999} << QList<bool>{true, false, false};
        // An arrival exactly 2000 ms after the last admitted one is admitted, and 3999 ms falls
        // inside the new window that opened at 2000.
        QTest::newRow("after the window")
            << QStringList{"a", "a", "a"} << QList<int>{0, 2000, 3999} << QList<bool>{true, true, false};
        // The request dropped at 1500 leaves the window anchored at 0, so 2000 is admitted.
        QTest::newRow("a dropped request does not extend the window")
            << QStringList{"a", "a", "a"} << QList<int>{0, 1500, 2000} << QList<bool>{true, false, true};
        // Keys keep separate windows: b at 10 is admitted though a was admitted at 0, and each
        // repeat within its own window is dropped.
        QTest::newRow("other requests apart") << QStringList{"a", "b", "a", "b"} << QList<int>{0, 10, 20, 30}
                                              << QList<bool>{true, true, false, false};
    }
    void requestCoalescer() {
        QFETCH(QStringList, keys);
        QFETCH(QList<int>, arrivals);
        QFETCH(QList<bool>, admitted);
        // The coalescer uses the manager's own openRequestWindow, so these rows follow that
        // constant.
        RequestCoalescer coalescer(AIAgentManager::openRequestWindow);
        QList<bool> found;
        for (qsizetype i = 0; i < keys.size(); ++i)
            found << coalescer.admit(keys[i], std::chrono::milliseconds(arrivals[i]));
        QCOMPARE(found, admitted);
    }

    // What `velomar --headless` logs when the running set changes.
    void runningChangesAsLines_data() {
        QTest::addColumn<QStringList>(
            "before"); // "name" stopped, "name:pid" running, "name:" running, no pid
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("lines");
        // Records are matched by name, not position: a reordered list with the same running states
        // yields no lines.
        QTest::newRow("nothing changed") << QStringList{"Claude Code:7", "Cursor"}
                                         << QStringList{"Cursor", "Claude Code:7"} << QStringList{};
        QTest::newRow("one starts") << QStringList{"Claude Code", "Cursor"}
                                    << QStringList{"Claude Code:4242", "Cursor"}
                                    << QStringList{"Claude Code started (pid 4242)"};
        QTest::newRow("one stops") << QStringList{"Claude Code:4242"} << QStringList{"Claude Code"}
                                   << QStringList{"Claude Code stopped"};
        QTest::newRow("one leaves the list while running")
            << QStringList{"Cursor:9"} << QStringList{} << QStringList{"Cursor stopped"};
        // A pid change counts as a stop followed by a start.
        QTest::newRow("restarted as another process")
            << QStringList{"Cursor:9"} << QStringList{"Cursor:12"}
            << QStringList{"Cursor stopped", "Cursor started (pid 12)"};
        // All stops come first, in the before list's order, then all starts in the after list's
        // order; the two stopped-to-stopped records give no lines.
        QTest::newRow("stops first, then starts, each in list order")
            << QStringList{"Goose:1", "Cursor:2", "Qoder"}
            << QStringList{"Qoder:5", "Goose", "Trae:6", "Cursor"}
            << QStringList{"Goose stopped", "Cursor stopped", "Qoder started (pid 5)",
                           "Trae started (pid 6)"};
        // A running record without a pid is logged as started with no pid.
        QTest::newRow("running without a pid")
            << QStringList{} << QStringList{"Kimi:"} << QStringList{"Kimi started"};
    }
    void runningChangesAsLines() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, lines);
        // Builds records from the table's short form: id is name plus "_x", and the bundle and
        // path are placeholders.
        const auto list = [](const QStringList& items) {
            QList<AIAgentApp> agents;
            for (const QString& item : items) {
                const QString name = item.section(QLatin1Char(':'), 0, 0);
                AIAgentApp agent(name + QStringLiteral("_x"), name, name, QStringLiteral("x"), QString());
                // Any colon marks the record running; a pid is set only when digits follow it.
                agent.isRunning = item.contains(QLatin1Char(':'));
                if (!item.section(QLatin1Char(':'), 1).isEmpty())
                    agent.pid = item.section(QLatin1Char(':'), 1).toInt();
                agents.append(agent);
            }
            return agents;
        };
        QCOMPARE(runningChanges(list(before), list(after)), lines);
    }

    // The handler is copied out and outlives the manager; after destruction even terminateAll must
    // reach no process.
    void handlerDoesNothingOnceTheManagerIsGone() {
        m_workspace->addFile(cursorPath);
        m_workspace->setRunning({{cursorBundle, 3, false, {}}});
        AIAgentManager::ActionHandler handler;
        {
            auto manager = startManager();
            handler = manager->actionHandler();
        }
        m_workspace->clearCalls();
        handler(QStringLiteral("terminateAll"), std::nullopt);
        QVERIFY(m_workspace->calls().terminated.isEmpty());
    }

    void terminateShowsStoppedAtOnceAndRefreshesSoon() {
        m_workspace->addFile(goosePath);
        m_workspace->addFile(cursorPath);
        // Two processes share gooseBundle, pid 3 frontmost and pid 4 in the background; the record
        // shows pid 4 because the running map keeps the later application for one identifier.
        m_workspace->setRunning({{gooseBundle, 3, true, {}}, {gooseBundle, 4, false, {}}});
        auto manager = startManager();
        QCOMPARE(manager->agents().at(0).name(), QStringLiteral("Goose")); // running first
        const AIAgentApp goose = manager->agents().at(0);
        m_workspace->clearCalls();
        // Refusing the quit makes the manager fall back to a forced termination of each instance.
        m_workspace->setTerminateResult(false); // the application refuses: forced instead

        QSignalSpy changed(manager.get(), &AIAgentManager::agentsChanged);
        QSignalSpy refreshed(manager.get(), &AIAgentManager::didRefresh);
        // terminateApp marks the record stopped at once, before any refresh confirms it.
        manager->terminateApp(goose);
        const AIAgentApp* record = find(manager->agents(), QStringLiteral("Goose"));
        QVERIFY(!record->isRunning);
        QVERIFY(!record->pid);
        QCOMPARE(record->activity.state, AgentState::stopped);
        QVERIFY(!record->activity.currentTask);
        // 0.8 % is the background value from the last cycle; terminateApp does not reset it.
        QCOMPARE(record->cpuPercent, 0.8); // left for the next refresh
        QCOMPARE(manager->runningCount(), 0);
        QCOMPARE(changed.count(), 6);                                       // five fields, then the sort
        QCOMPARE(manager->agents().at(0).name(), QStringLiteral("Cursor")); // back to catalog order
        const FakeWorkspace::Calls calls = m_workspace->calls();
        // Every instance with the bundle identifier is asked to quit, not only the record's pid.
        QCOMPARE(calls.terminated, (QList<qint32>{3, 4})); // both instances
        QCOMPARE(calls.forceTerminated, (QList<qint32>{3, 4}));
        QCOMPARE(calls.signalsSent, (QList<QPair<qint32, int>>{{4, SIGTERM}})); // the record's pid

        // The delayed refresh finds it running again: a refused quit is undone.
        QVERIFY(refreshed.wait(5000));
        QVERIFY(find(manager->agents(), QStringLiteral("Goose"))->isRunning);
    }

    // A cycle that looked at the processes before a quit must not bring the agent back, and
    // the early refresh the quit asked for (dropped while that cycle ran) still happens.
    void quitDuringACycleIsNotUndoneByIt() {
        m_workspace->addFile(goosePath);
        m_workspace->setRunning({{gooseBundle, 3, true, {}}});
        auto manager = startManager();
        const AIAgentApp goose = *find(manager->agents(), QStringLiteral("Goose"));
        QVERIFY(goose.isRunning);

        m_workspace->holdWorkerQueries();
        const int queriesBefore = m_workspace->calls().runningQueries;
        manager->refresh();
        // The worker has made its query and is now blocked, holding a view in which the agent
        // still runs.
        QTRY_COMPARE(m_workspace->calls().runningQueries, queriesBefore + 1); // the worker is looking

        QList<bool> shownRunning;
        connect(manager.get(), &AIAgentManager::agentsChanged, this,
                [&] { shownRunning.append(find(manager->agents(), QStringLiteral("Goose"))->isRunning); });
        QSignalSpy refreshed(manager.get(), &AIAgentManager::didRefresh);
        manager->terminateApp(goose);
        QTest::qWait(100);                   // the quit's own early refresh comes and is dropped
        m_workspace->releaseWorkerQueries(); // the worker still sees the process it found
        QVERIFY(refreshed.wait(5000));
        QVERIFY(!find(manager->agents(), QStringLiteral("Goose"))->isRunning);
        QCOMPARE(manager->runningCount(), 0);

        m_workspace->setRunning({}); // the process has gone by the next look
        const int queriesAfterStaleCycle = m_workspace->calls().runningQueries;
        // The quit's dropped early refresh still runs after the stale cycle; the hour-long timer
        // could not have caused this cycle.
        QVERIFY(refreshed.wait(5000)); // without the timer, which is an hour away
        QVERIFY(m_workspace->calls().runningQueries > queriesAfterStaleCycle);
        QVERIFY(!find(manager->agents(), QStringLiteral("Goose"))->isRunning);
        QVERIFY2(!shownRunning.contains(true), "the quit agent was shown running again");
    }

    // A record not in the published list is still signalled by its pid, 99, and a refresh is still
    // scheduled.
    void terminateOfAnUnlistedAgentStillSignalsAndRefreshes() {
        m_workspace->addFile(goosePath);
        auto manager = startManager();
        m_workspace->clearCalls();
        AIAgentApp ghost(QStringLiteral("Ghost_x"), QStringLiteral("Ghost"), {}, QStringLiteral("x"), {});
        ghost.isRunning = true;
        ghost.pid = 99;
        QSignalSpy refreshed(manager.get(), &AIAgentManager::didRefresh);
        manager->terminateApp(ghost);
        QCOMPARE(m_workspace->calls().signalsSent.size(), 1);
        QVERIFY(refreshed.wait(5000));
    }

    // With nothing running, terminateAllRunning sends nothing, changes nothing and schedules no
    // refresh.
    void terminateAllWithNothingRunningSchedulesNothing() {
        m_workspace->addFile(goosePath);
        auto manager = startManager();
        m_workspace->clearCalls();
        QSignalSpy changed(manager.get(), &AIAgentManager::agentsChanged);
        QSignalSpy refreshed(manager.get(), &AIAgentManager::didRefresh);
        manager->terminateAllRunning();
        QTest::qWait(200); // ten times the refresh delay
        QCOMPARE(refreshed.count(), 0);
        QCOMPARE(changed.count(), 0);
        QVERIFY(m_workspace->calls().signalsSent.isEmpty());
    }

    // A launch at a path that does not exist is still handed to the workspace, and the follow-up
    // refresh runs once the launch completes.
    void launchRefreshesAfterCompletionEvenOnFailure() {
        m_workspace->addFile(goosePath);
        auto manager = startManager();
        QSignalSpy refreshed(manager.get(), &AIAgentManager::didRefresh);
        AIAgentApp missing = manager->agents().at(0);
        missing.appPath = QStringLiteral("/Applications/Nowhere.app");
        manager->launchApp(missing);
        QVERIFY(refreshed.wait(5000));
        // The calls were not cleared, so the attempted path is checked as the last one opened.
        QCOMPARE(m_workspace->calls().opened.last(), QStringLiteral("/Applications/Nowhere.app"));
    }

    // Destroys the manager while its worker is blocked, then lets the worker finish and its result
    // arrive; the test passes if this completes without the result being published.
    void destroyedMidCycleNeverPublishes() {
        m_workspace->addFile(goosePath);
        m_workspace->holdWorkerQueries();
        auto manager = std::make_unique<AIAgentManager>(m_workspace, nullptr, quietOptions());
        QTRY_COMPARE(m_workspace->calls().runningQueries, 2);
        manager.reset();
        m_workspace->releaseWorkerQueries();
        // Waits for the pool thread running the worker, so its result is posted before events are
        // processed.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents(); // the result arrives and finds no manager
    }
};

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAgentManager)
#include "tst_agentmanager.moc"
