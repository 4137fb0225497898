#include "companion/CompanionMessage.h"
#include "companion/VelomarCompanionServer.h"
#include "manager/AIAgentManager.h"
#include "manager/AgentResolution.h"
#include "manager/DailyUsageFile.h"
#include "manager/RefreshCycle.h"
#include "platform/unix/UnixSignalWatcher.h"
#include "relay/VelomarCloudRelaySupervisor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>

namespace {

void printLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One refresh cycle's worker phase, printed as a "snapshot" envelope: nothing is served,
// saved or sent. Counts stored by a running instance are read (never written) so the figures
// match what that instance would show.
int printSnapshot(const Workspace& workspace) {
    ApplicationIconCache icons;
    QList<AIAgentApp> previous = defaultAgents(workspace, icons);
    if (const auto store = DailyUsageFile(DailyUsageFile::defaultPath()).read())
        store->applyTo(previous, DailyUsageStore::todayString());
    const QList<AIAgentApp> agents = runRefreshWorker(workspace, icons, snapshotByName(previous));
    AgentIconEncoder iconEncoder;
    printLine(encodeCompanionMessage(CompanionMessage(
        QStringLiteral("snapshot"), CompanionAgentPayload::fromAgents(agents, iconEncoder))));
    return 0;
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Makes sure the local cloud relay runs, unless the environment turned the supervisor off.
void superviseRelay() {
    const RelaySupervisorSetting setting = relaySupervisorSetting(QProcessEnvironment::systemEnvironment());
    if (!setting.problem.isEmpty())
        printLine("[RelaySupervisor] Ignoring " + setting.problem.toUtf8() + '.');
    if (!setting.enabled) {
        printLine("[RelaySupervisor] Turned off by VELOMAR_RELAY_SUPERVISOR.");
        return;
    }
    VelomarCloudRelaySupervisor::shared().ensureRunning();
}

int runHeadless(QCoreApplication& app, std::shared_ptr<Workspace> workspace) {
    AIAgentManager manager(std::move(workspace), &VelomarCompanionServer::shared());
    printLine("Velomar running headless; daily token counts in " + manager.storePath().toUtf8());
    superviseRelay();

    UnixSignalWatcher signalWatcher({SIGINT, SIGTERM});
    QObject::connect(&signalWatcher, &UnixSignalWatcher::received, &app, [&app] { app.quit(); });
    const int status = app.exec();
    manager.saveDailyUsage();
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velomar"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Watches the AI agents running on this computer."));
    parser.addHelpOption();
    const QCommandLineOption snapshot(
        QStringLiteral("snapshot"),
        QStringLiteral("Print one snapshot of the agents as a JSON line and exit."));
    const QCommandLineOption headless(
        QStringLiteral("headless"), QStringLiteral("Run without a user interface until SIGINT or SIGTERM."));
    parser.addOption(snapshot);
    parser.addOption(headless);
    parser.process(app);

    const std::shared_ptr<Workspace> workspace = createPlatformWorkspace();
    if (parser.isSet(snapshot))
        return printSnapshot(*workspace);
    if (!parser.isSet(headless) && !hasDisplay())
        printLine("No display found: running headless.");
    return runHeadless(app, workspace);
}
