#include "CloudTestSupport.h"
#include "StubRelayServer.h"

#include "cloud/VelomarCloudClient.h"
#include "companion/AgentIconEncoder.h"
#include "companion/CompanionMessage.h"
#include "companion/LogCapture.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/TestHome.h"
#include "manager/AIAgentManager.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

// The manager and the cloud client together, the relay a stub on 127.0.0.1: every refresh
// reaches the relay as a snapshot of the published list, and the companion's commands reach
// the manager's handler.
namespace {

const QString gooseBundle = QStringLiteral("com.block.goose");
const QString goosePath = QStringLiteral("/Applications/Goose.app");
const QString gooseId = QStringLiteral("Goose_com.block.goose");

} // namespace

class TestCloudManagerLink : public QObject {
    Q_OBJECT

private slots:
    void refreshesReachTheRelayAndCommandsReachTheManager() {
        TestHome home;
        LogCapture log;
        auto workspace = std::make_shared<FakeWorkspace>();
        workspace->setHome(home.path());
        workspace->addFile(goosePath);
        workspace->setRunning({{gooseBundle, 4711, false, {}}});

        StubRelayServer relay;
        saveLogin(home.configHome() + QStringLiteral("/Velomar/Velomar.ini"), relay.baseUrl(),
                  QStringLiteral("a@b.c"), QStringLiteral("tok-1"));
        VelomarCloudClient client(testClientOptions(log));
        QTRY_VERIFY_WITH_TIMEOUT(client.isWebSocketConnected(), 10000);

        AIAgentManager::Options options;
        options.refreshInterval = 1h;
        options.terminateRefreshDelay = 20ms;
        AIAgentManager manager(workspace, nullptr, &client, options);
        QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
        QVERIFY(refreshed.wait(5000));

        // One snapshot per refresh, of the list the manager published.
        QTRY_COMPARE_WITH_TIMEOUT(relay.newest().messages.size(), 1, 10000);
        const auto first = decodeCompanionMessage(relay.newest().messages.first().data);
        QVERIFY(first.has_value());
        QCOMPARE(first->type, QStringLiteral("snapshot"));
        AgentIconEncoder icons;
        QCOMPARE(first->agents, std::optional(CompanionAgentPayload::fromAgents(manager.agents(), icons)));
        QCOMPARE(first->agents->first().id, gooseId);
        QCOMPARE(first->agents->first().isRunning, true);

        manager.refresh();
        QVERIFY(refreshed.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(relay.newest().messages.size(), 2, 10000);

        // The companion's command, through the relay, to the manager.
        relay.sendText("{\"type\":\"command\",\"timestamp\":1.5,\"action\":\"terminate\",\"targetId\":\"" +
                       gooseId.toUtf8() + "\"}");
        QTRY_VERIFY_WITH_TIMEOUT(workspace->calls().terminated.contains(4711), 10000);
        // The record shows stopped at once, and the refresh after the terminate tells the relay.
        workspace->setRunning({});
        QTRY_VERIFY_WITH_TIMEOUT(relay.newest().messages.size() >= 3, 10000);
        const auto last = decodeCompanionMessage(relay.newest().messages.last().data);
        QVERIFY(last && last->agents);
        QCOMPARE(last->agents->first().isRunning, false);
        QCOMPARE(last->agents->first().state, QStringLiteral("stopped"));
    }
};

QTEST_GUILESS_MAIN(TestCloudManagerLink)
#include "tst_cloudmanagerlink.moc"
