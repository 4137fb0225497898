/*
 * Table-driven tests for agent resolution: where resolveInstalledAgent finds an agent and which
 * bundle identifier the record takes, how defaultAgents orders the results, how buildRunningMap
 * folds identifier case, how detectRunning sets running state and CPU, and how icons are chosen
 * and cached. setUp turns short text lines into FakeWorkspace state, so each table row describes
 * its situation directly. row and indexOf look catalog entries up by name, and the index found
 * becomes the record's sortOrder.
 */
#include "fakes/FakeWorkspace.h"
#include "manager/AgentResolution.h"

#include <QTest>

namespace {

// The rows' home Applications paths start with this directory.
const QString home = QStringLiteral("/home/tester");

// Sets a fake workspace up from short lines, so each table row reads as its situation:
//   "file PATH"                  a file or directory exists
//   "app BUNDLE PATH"            the workspace knows an application for BUNDLE at PATH
//   "bundle PATH BUNDLE"         the application at PATH reports BUNDLE
//   "running BUNDLE PID [front]" a running application
//   "process NAME PID"           a process with exactly that name
void setUp(FakeWorkspace& workspace, const QStringList& lines) {
    QList<RunningApplication> running;
    for (const QString& line : lines) {
        // Words are split on '|', not spaces, so paths containing spaces, such as the StepFun and
        // Chrome Apps rows, stay whole.
        const QStringList words = line.split(QLatin1Char('|'));
        const QString& verb = words[0];
        if (verb == "file") {
            workspace.addFile(words[1]);
        } else if (verb == "app") {
            workspace.setApplication(words[1], words[2]);
        } else if (verb == "bundle") {
            workspace.setBundleIdentifierAt(words[1], words[2]);
        } else if (verb == "running") {
            // Running applications are gathered and set once at the end, since setRunning replaces
            // the whole list; a fourth word of front marks the frontmost one.
            running.append({words[1], words[2].toInt(), words.size() > 3 && words[3] == "front", {}});
        } else if (verb == "process") {
            workspace.setProcessNamed(words[1], words[2].toInt());
        } else {
            // An unknown verb aborts the run at once, so a mistyped row cannot pass silently.
            qFatal("unknown set-up line %s", qPrintable(line));
        }
    }
    workspace.setRunning(running);
}

const AgentCatalogRow& row(const QString& name) {
    for (const AgentCatalogRow& candidate : supportedAgentCatalog()) {
        if (candidate.name == name)
            return candidate;
    }
    // qFatal does not return, so a name missing from the catalog stops the test run.
    qFatal("no catalog row %s", qPrintable(name));
}

// The catalog position, later compared with sortOrder; -1 when the name is absent.
int indexOf(const QString& name) {
    const auto& catalog = supportedAgentCatalog();
    for (int i = 0; i < catalog.size(); ++i) {
        if (catalog[i].name == name)
            return i;
    }
    return -1;
}

} // namespace

class TestAgentResolution : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeWorkspace> m_workspace;
    // A fresh icon cache per test, so the workspace icon query count starts at zero.
    std::unique_ptr<ApplicationIconCache> m_icons;

private slots:
    void init() {
        m_workspace = std::make_shared<FakeWorkspace>();
        m_workspace->setHome(home);
        m_icons = std::make_unique<ApplicationIconCache>();
    }

    void resolveInstalledAgent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("situation");
        QTest::addColumn<QString>("path");   // empty: not installed
        QTest::addColumn<QString>("bundle"); // the record's bundleId

        const QString cursorBundle = QStringLiteral("com.todesktop.230313mzl4w4u92");
        // Nothing installed, running or found: no record at all.
        QTest::newRow("nothing anywhere") << "Cursor" << QStringList{} << ""
                                          << "";
        QTest::newRow("catalog path") << "Cursor" << QStringList{"file|/Applications/Cursor.app"}
                                      << "/Applications/Cursor.app" << cursorBundle;
        // A bundle identifier read from the application at the path replaces the catalog's, in
        // both bundleId() and the id built from it.
        QTest::newRow("bundle read at the path wins")
            << "Cursor"
            << QStringList{"file|/Applications/Cursor.app",
                           "bundle|/Applications/Cursor.app|com.cursor.Cursor"}
            << "/Applications/Cursor.app"
            << "com.cursor.Cursor";
        // With nothing at the catalog path, the same application name is looked for under the home
        // Applications folder.
        QTest::newRow("home Applications folder")
            << "Cursor" << QStringList{"file|/home/tester/Applications/Cursor.app"}
            << "/home/tester/Applications/Cursor.app" << cursorBundle;
        QTest::newRow("catalog path before home folder")
            << "Cursor"
            << QStringList{"file|/Applications/Cursor.app", "file|/home/tester/Applications/Cursor.app"}
            << "/Applications/Cursor.app" << cursorBundle;
        // Third place to look: the workspace's own lookup by the catalog identifier.
        QTest::newRow("workspace lookup by bundle")
            << "Cursor"
            << QStringList{"app|com.todesktop.230313mzl4w4u92|/usr/share/applications/cursor.desktop"}
            << "/usr/share/applications/cursor.desktop" << cursorBundle;
        QTest::newRow("home folder before workspace lookup")
            << "Cursor"
            << QStringList{"file|/home/tester/Applications/Cursor.app",
                           "app|com.todesktop.230313mzl4w4u92|/x/cursor.desktop"}
            << "/home/tester/Applications/Cursor.app" << cursorBundle;
        // An alternative identifier can find the application, but the record keeps the catalog
        // identifier.
        QTest::newRow("Cursor alternative identifier")
            << "Cursor" << QStringList{"app|com.cursor.Cursor|/opt/cursor"} << "/opt/cursor" << cursorBundle;
        QTest::newRow("catalog identifier before alternative")
            << "Cursor"
            << QStringList{"app|com.cursor.Cursor|/opt/alt", "app|com.todesktop.230313mzl4w4u92|/opt/main"}
            << "/opt/main" << cursorBundle;
        // The workspace lookup of alternative identifiers is case-sensitive, unlike the
        // running-application matches further down.
        QTest::newRow("alternative identifier is case-sensitive")
            << "Cursor" << QStringList{"app|com.cursor.cursor|/opt/cursor"} << ""
            << "";
        QTest::newRow("Windsurf alternative")
            << "Windsurf" << QStringList{"app|com.exafunction.windsurf|/opt/ws"} << "/opt/ws"
            << "com.codeium.windsurf";
        QTest::newRow("Kimi alternative")
            << "Kimi" << QStringList{"app|com.moonshot.kimi|/opt/kimi"} << "/opt/kimi"
            << "com.moonshot.kimichat";
        QTest::newRow("CodeBuddy alternative")
            << "CodeBuddy"
            << QStringList{"app|com.tencent.codebuddy|/opt/cb", "bundle|/opt/cb|com.tencent.codebuddy"}
            << "/opt/cb"
            << "com.tencent.codebuddy";
        QTest::newRow("ChatGPT resolved to the Codex application")
            << "ChatGPT" << QStringList{"app|com.openai.codex|/usr/bin/codex"} << "/usr/bin/codex"
            << "com.openai.codex";
        // Even when the application came from another identifier's lookup, the bundle read at its
        // path is what the record keeps.
        QTest::newRow("ChatGPT Codex path whose bundle reads otherwise")
            << "ChatGPT"
            << QStringList{"app|com.openai.codex|/usr/bin/codex",
                           "bundle|/usr/bin/codex|com.openai.codex.beta"}
            << "/usr/bin/codex"
            << "com.openai.codex.beta";
        QTest::newRow("ChatGPT own application before Codex")
            << "ChatGPT"
            << QStringList{"app|com.openai.chat|/opt/chat", "app|com.openai.codex|/usr/bin/codex"}
            << "/opt/chat"
            << "com.openai.chat";
        // When two catalog file names both exist, the one listed first wins.
        QTest::newRow("StepFun spaced name")
            << "StepFun" << QStringList{"file|/Applications/阶跃 AI.app", "file|/Applications/StepFun.app"}
            << "/Applications/阶跃 AI.app"
            << "com.stepfun.desktop";
        QTest::newRow("StepFun English name")
            << "StepFun" << QStringList{"file|/Applications/StepFun.app"} << "/Applications/StepFun.app"
            << "com.stepfun.desktop";
        QTest::newRow("StepFun in home folder (rule 2)")
            << "StepFun" << QStringList{"file|/home/tester/Applications/阶跃AI.app"}
            << "/home/tester/Applications/阶跃AI.app"
            << "com.stepfun.desktop";
        // A file in the home folder is found before any workspace lookup, so the lookup result
        // here is ignored.
        QTest::newRow("Claude as a Chrome app")
            << "Claude"
            << QStringList{"file|/home/tester/Applications/Chrome Apps.localized/Claude.app",
                           "app|com.anthropic.claude|/opt/claude"}
            << "/home/tester/Applications/Chrome Apps.localized/Claude.app"
            << "com.anthropic.claudefordesktop";
        QTest::newRow("Claude other identifier")
            << "Claude" << QStringList{"app|com.anthropic.claude|/opt/claude"} << "/opt/claude"
            << "com.anthropic.claudefordesktop";
        QTest::newRow("Claude Code on PATH")
            << "ClaudeCode" << QStringList{"app|com.anthropic.claude-code|/usr/bin/claude"}
            << "/usr/bin/claude"
            << "com.anthropic.claude-code";
        // With no installed application, a process with exactly that name makes the record resolve
        // to a fixed command path.
        QTest::newRow("Claude Code only running")
            << "ClaudeCode" << QStringList{"process|claude|321"} << "/usr/local/bin/claude"
            << "com.anthropic.claude-code";
        // A process whose name only begins the same way is not accepted.
        QTest::newRow("Claude Code neither") << "ClaudeCode" << QStringList{"process|claude-x|1"} << ""
                                             << "";
        // An application that runs under the catalog identifier but has no file anywhere still
        // resolves, to the catalog path.
        QTest::newRow("running without a location")
            << "Goose" << QStringList{"running|com.block.goose|10"} << "/Applications/Goose.app"
            << "com.block.goose";
        // Running identifiers match regardless of letter case, and the record takes the catalog
        // identifier, not the running one.
        QTest::newRow("running identifier in another letter case")
            << "Windsurf" << QStringList{"running|COM.Codeium.WINDSURF|10"} << "/Applications/Windsurf.app"
            << "com.codeium.windsurf";
        QTest::newRow("CodeBuddy running under its other identifier")
            << "CodeBuddy" << QStringList{"running|com.tencent.codebuddy|10"} << "/Applications/CodeBuddy.app"
            << "com.tencent.codebuddy.mac";
        QTest::newRow("Kimi running under its other identifier")
            << "Kimi" << QStringList{"running|com.moonshot.kimi|10"} << "/Applications/Kimi.app"
            << "com.moonshot.kimichat";
        // An agent ignores running applications and lookups that belong to other agents'
        // alternative identifiers.
        QTest::newRow("other agents' alternatives do not apply")
            << "Goose" << QStringList{"running|com.moonshot.kimi|10", "app|com.openai.codex|/usr/bin/codex"}
            << ""
            << "";
    }
    void resolveInstalledAgent() {
        QFETCH(QString, name);
        QFETCH(QStringList, situation);
        QFETCH(QString, path);
        QFETCH(QString, bundle);
        setUp(*m_workspace, situation);
        // Built from the fake's running list so the running-application rules above apply.
        const RunningMap running = buildRunningMap(m_workspace->runningApplications());
        const int idx = indexOf(name);
        const auto agent = ::resolveInstalledAgent(*m_workspace, *m_icons, row(name), idx, running);
        QCOMPARE(agent.has_value(), !path.isEmpty());
        if (!agent)
            return;
        QCOMPARE(agent->appPath, path);
        QCOMPARE(agent->bundleId(), bundle);
        QCOMPARE(agent->id(), name + QLatin1Char('_') + bundle);
        QCOMPARE(agent->name(), name);
        QCOMPARE(agent->displayName, row(name).display);
        QCOMPARE(agent->sortOrder, idx);
        // Resolution never marks a record running: pid, state and token figures start empty,
        // leaving that to detectRunning.
        QVERIFY(!agent->isRunning);
        QVERIFY(!agent->pid.has_value());
        QCOMPARE(agent->activity.state, AgentState::stopped);
        QCOMPARE(agent->activity.todayTokens + agent->activity.historyTokens + agent->activity.tokensPerSec,
                 0);
    }

    // An empty workspace yields an empty list.
    void defaultAgentsKeepsCatalogOrderWithGaps() {
        QVERIFY(defaultAgents(*m_workspace, *m_icons).isEmpty());
        setUp(*m_workspace, {"file|/Applications/OpenCode.app", "file|/Applications/Trae.app",
                             "app|com.todesktop.230313mzl4w4u92|/x/cursor.desktop"});
        // Only the three agents found are returned, in catalog order, each keeping its catalog
        // index as sortOrder, so the orders 1, 16 and 25 leave gaps for the agents not found.
        const QList<AIAgentApp> agents = defaultAgents(*m_workspace, *m_icons);
        QCOMPARE(agents.size(), 3);
        QCOMPARE(agents[0].id(), QStringLiteral("TraeCode_com.trae.app"));
        QCOMPARE(agents[0].sortOrder, 1);
        QCOMPARE(agents[1].id(), QStringLiteral("Cursor_com.todesktop.230313mzl4w4u92"));
        QCOMPARE(agents[1].sortOrder, 16);
        QCOMPARE(agents[2].name(), QStringLiteral("OpenCode"));
        QCOMPARE(agents[2].sortOrder, 25);
    }

    // Keys are folded to lower case, an empty identifier is left out, and the later of two
    // applications with one key wins, here pid 3.
    void runningMapIgnoresCaseAndKeepsTheLaterApplication() {
        const RunningMap map = buildRunningMap({{QStringLiteral("Com.Block.Goose"), 1, false, {}},
                                                {QString(), 2, false, {}},
                                                {QStringLiteral("com.block.GOOSE"), 3, true, {}}});
        QCOMPARE(map.size(), 1);
        QCOMPARE(map.value(QStringLiteral("com.block.goose")).processIdentifier, 3);
    }

    void detectRunning_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QStringList>("situation");
        QTest::addColumn<int>("pid"); // 0: not running
        QTest::addColumn<double>("cpu");
        QTest::addColumn<int>("state");

        // Expected results per row: pid 0 means not running; CPU is 0.8 in the background, 6.5
        // when frontmost, 2.5 for a command-line process and 0 when stopped.
        const int stopped = int(AgentState::stopped), idle = int(AgentState::idle),
                  front = int(AgentState::activeFocus);
        QTest::newRow("not running") << "Goose"
                                     << "com.block.goose" << QStringList{} << 0 << 0.0 << stopped;
        QTest::newRow("background application")
            << "Goose"
            << "com.block.goose" << QStringList{"running|com.block.goose|41"} << 41 << 0.8 << idle;
        QTest::newRow("frontmost application")
            << "Goose"
            << "com.block.goose" << QStringList{"running|com.block.goose|41|front"} << 41 << 6.5 << front;
        QTest::newRow("identifier letter case")
            << "Goose"
            << "com.block.Goose" << QStringList{"running|COM.BLOCK.GOOSE|7"} << 7 << 0.8 << idle;
        // Detection also tries the catalog identifier for the name, so a record whose bundleId
        // differs is still found.
        QTest::newRow("QoderCN under its catalog identifier")
            << "QoderCN"
            << "com.qoder.other" << QStringList{"running|com.qodercn.app|5"} << 5 << 0.8 << idle;
        QTest::newRow("Trae CN under its catalog identifier")
            << "Trae CN"
            << "cn.trae.other" << QStringList{"running|cn.trae.app|5|front"} << 5 << 6.5 << front;
        // When two of an agent's identifiers run, the one tried first wins: pid 8 over pid 9.
        QTest::newRow("CodeBuddy first alternative")
            << "CodeBuddy"
            << "com.x"
            << QStringList{"running|com.tencent.codebuddy.mac|9", "running|com.tencent.codebuddy|8"} << 8
            << 0.8 << idle;
        QTest::newRow("CodeBuddy second alternative")
            << "CodeBuddy"
            << "com.x" << QStringList{"running|com.tencent.codebuddy.mac|9"} << 9 << 0.8 << idle;
        QTest::newRow("Kimi other identifier")
            << "Kimi"
            << "com.moonshot.kimichat.beta" << QStringList{"running|com.moonshot.kimi|3"} << 3 << 0.8 << idle;
        QTest::newRow("alternatives belong to their names")
            << "Goose"
            << "com.block.goose" << QStringList{"running|com.moonshot.kimi|3"} << 0 << 0.0 << stopped;
        QTest::newRow("Claude Code process")
            << "ClaudeCode"
            << "com.anthropic.claude-code" << QStringList{"process|claude|1234"} << 1234 << 2.5 << idle;
        // A running application is preferred to the process of the same agent, so it is pid 99 and
        // frontmost.
        QTest::newRow("Claude Code as an application first")
            << "ClaudeCode"
            << "com.anthropic.claude-code"
            << QStringList{"process|claude|1234", "running|com.anthropic.claude-code|99|front"} << 99 << 6.5
            << front;
        // The process lookup follows the bundle identifier: another name with claude-code in its
        // identifier still finds pid 55.
        QTest::newRow("claude-code identifier under another name")
            << "Other"
            << "org.claude-code.fork" << QStringList{"process|claude|55"} << 55 << 2.5 << idle;
        QTest::newRow("no claude process")
            << "ClaudeCode"
            << "com.anthropic.claude-code" << QStringList{} << 0 << 0.0 << stopped;
        // The desktop record's identifier does not lead to the process lookup, so a claude process
        // leaves it stopped.
        QTest::newRow("desktop Claude is no command-line agent")
            << "Claude"
            << "com.anthropic.claudefordesktop" << QStringList{"process|claude|55"} << 0 << 0.0 << stopped;
    }
    void detectRunning() {
        QFETCH(QString, name);
        QFETCH(QString, bundle);
        QFETCH(QStringList, situation);
        QFETCH(int, pid);
        QFETCH(double, cpu);
        QFETCH(int, state);
        setUp(*m_workspace, situation);
        const RunningMap running = buildRunningMap(m_workspace->runningApplications());

        // Arrives as the previous cycle left it: running, with figures carried over.
        AIAgentApp agent(name + "_" + bundle, name, name, bundle, QStringLiteral("/nowhere"));
        agent.isRunning = true;
        agent.pid = 999;
        agent.cpuPercent = 9.0;
        agent.activity = {
            AgentState::inferencing, QStringLiteral("task"), QStringLiteral("model"), 1, 2, 3, 4, 77};
        ::detectRunning(*m_workspace, agent, running);
        QCOMPARE(agent.isRunning, pid != 0);
        QCOMPARE(agent.pid, pid ? std::optional<qint32>(pid) : std::nullopt);
        QCOMPARE(agent.cpuPercent, cpu);
        QCOMPARE(int(agent.activity.state), state);
        // Task and today's tokens always survive; the rate of 77 survives only while running and
        // is zeroed when stopped.
        QCOMPARE(agent.activity.tokensPerSec, pid ? 77 : 0); // only a stopped agent loses its rate
        QCOMPARE(agent.activity.currentTask, std::optional<QString>(QStringLiteral("task")));
        QCOMPARE(agent.activity.todayTokens, 3);
    }

    // A running application's icon replaces the record's icon.
    void detectionTakesTheRunningApplicationsIcon() {
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        m_workspace->setRunning({{QStringLiteral("com.block.goose"), 5, false, icon}});
        AIAgentApp agent(QStringLiteral("Goose_com.block.goose"), QStringLiteral("Goose"),
                         QStringLiteral("Goose"), QStringLiteral("com.block.goose"),
                         QStringLiteral("/nowhere"));
        ::detectRunning(*m_workspace, agent, buildRunningMap(m_workspace->runningApplications()));
        QCOMPARE(agent.icon.cacheKey(), icon.cacheKey());

        // A running application without an icon leaves the record's icon alone.
        const qint64 before = agent.icon.cacheKey();
        // A null icon from the running application leaves the record's icon as it was.
        m_workspace->setRunning({{QStringLiteral("com.block.goose"), 5, false, QImage()}});
        ::detectRunning(*m_workspace, agent, buildRunningMap(m_workspace->runningApplications()));
        QCOMPARE(agent.icon.cacheKey(), before);
    }

    // An agent with nothing installed is listed only while it runs, at its catalog path with a 40
    // by 40 placeholder icon, and disappears once it stops.
    void runningOnlyAgentAppearsAndDisappears() {
        m_workspace->setRunning({{QStringLiteral("ai.manus.app"), 12, true, {}}});
        QList<AIAgentApp> agents = defaultAgents(*m_workspace, *m_icons);
        QCOMPARE(agents.size(), 1);
        QCOMPARE(agents[0].appPath, QStringLiteral("/Applications/Manus.app"));
        QCOMPARE(agents[0].icon.size(), QSize(40, 40));
        m_workspace->setRunning({});
        QVERIFY(defaultAgents(*m_workspace, *m_icons).isEmpty());
    }

    // Two resolutions of the same path return the same cached image and ask the workspace only
    // once.
    void installedApplicationsIconIsAskedForOnce() {
        const QString path = QStringLiteral("/Applications/Goose.app");
        m_workspace->addFile(path);
        QImage blue(32, 32, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        m_workspace->setIcon(path, blue);

        const auto first = ::resolveInstalledAgent(*m_workspace, *m_icons, row("Goose"), indexOf("Goose"));
        const auto second = ::resolveInstalledAgent(*m_workspace, *m_icons, row("Goose"), indexOf("Goose"));
        QVERIFY(first && second);
        QCOMPARE(first->icon.size(), QSize(32, 32));
        QCOMPARE(second->icon.cacheKey(), first->icon.cacheKey());
        QCOMPARE(m_workspace->calls().iconQueries, 1);

        // Nothing at the path: the record's own empty placeholder, a new one each time, and
        // the workspace is not asked.
        m_workspace->clearCalls();
        m_workspace->setRunning({{QStringLiteral("ai.manus.app"), 12, false, {}}});
        const RunningMap running = buildRunningMap(m_workspace->runningApplications());
        const auto a =
            ::resolveInstalledAgent(*m_workspace, *m_icons, row("Manus"), indexOf("Manus"), running);
        const auto b =
            ::resolveInstalledAgent(*m_workspace, *m_icons, row("Manus"), indexOf("Manus"), running);
        QVERIFY(a && b);
        QCOMPARE(a->icon.size(), QSize(40, 40));
        // Different cache keys show that each record builds its own placeholder instead of caching
        // one.
        QVERIFY(a->icon.cacheKey() != b->icon.cacheKey());
        QCOMPARE(m_workspace->calls().iconQueries, 0);
    }

    // When the resolved path has no icon, the icon of the application installed for the bundle
    // identifier is used, while appPath stays at the resolved path.
    void pathWithoutIconTakesTheInstalledApplicationsIcon() {
        // The path shows no icon; the application installed for the bundle identifier does.
        const QString path = QStringLiteral("/Applications/Goose.app");
        const QString installed = QStringLiteral("/opt/goose/goose.desktop");
        m_workspace->addFile(path);
        m_workspace->setApplication(QStringLiteral("com.block.goose"), installed);
        QImage blue(16, 16, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        m_workspace->setIcon(installed, blue);

        const auto agent = ::resolveInstalledAgent(*m_workspace, *m_icons, row("Goose"), indexOf("Goose"));
        QVERIFY(agent);
        QCOMPARE(agent->appPath, path);
        QCOMPARE(agent->icon.cacheKey(), blue.cacheKey());
    }
};

// A console test runner; the moc include builds the meta-object code for the Q_OBJECT class in
// this file.
QTEST_GUILESS_MAIN(TestAgentResolution)
#include "tst_agentresolution.moc"
