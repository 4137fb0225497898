#include "AccountCommand.h"

#include "cloud/VelomarCloudClient.h"
#include "companion/CompanionMessage.h"
#include "companion/VelomarCompanionServer.h"
#include "manager/AIAgentManager.h"
#include "manager/AgentResolution.h"
#include "manager/DailyUsageFile.h"
#include "manager/RefreshCycle.h"
#include "manager/RunningChanges.h"
#include "platform/Host.h"
#include "platform/unix/ConsoleOutput.h"
#include "platform/unix/UnixSignalWatcher.h"
#include "probes/UsageReport.h"
#include "relay/VelomarCloudRelaySupervisor.h"
#include "ui/AppDelegate.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void printLine(const QByteArray& line) {
    writeConsoleLine(stdout, line);
}

// One refresh cycle's worker phase, printed as a "snapshot" envelope: nothing is served,
// saved or sent. Counts stored by a running instance are read (never written) so the figures
// match what that instance would show. For scripts one compact line, as peers receive it; for
// people (`pretty`) an indented document without the icons' Base64 texts.
int printSnapshot(const Workspace& workspace, bool pretty) {
    ApplicationIconCache icons;
    QList<AIAgentApp> previous = defaultAgents(workspace, icons);
    if (const auto store = DailyUsageFile(DailyUsageFile::defaultPath()).read())
        store->applyTo(previous, DailyUsageStore::todayString());
    const QList<AIAgentApp> agents = runRefreshWorker(workspace, icons, snapshotByName(previous));
    AgentIconEncoder iconEncoder;
    QList<CompanionAgentPayload> payloads = CompanionAgentPayload::fromAgents(agents, iconEncoder);
    if (pretty) {
        for (CompanionAgentPayload& payload : payloads)
            payload.iconBase64.reset();
    }
    const QByteArray line = encodeCompanionMessage(CompanionMessage(QStringLiteral("snapshot"), payloads));
    if (!pretty) {
        printLine(line);
        return 0;
    }
    const auto document = nlohmann::ordered_json::parse(line.begin(), line.end());
    printLine(QByteArray::fromStdString(document.dump(2)));
    return 0;
}

// The token usage the command-line agents recorded themselves, per agent and day: a table, or
// JSON for scripts. Reads their records only; nothing is saved or started.
int printUsage(bool asJson) {
    const QList<AgentUsageReport> reports = readRecordedUsage(QDateTime::currentDateTime());
    const QByteArray text = asJson ? formatUsageJson(reports) : formatUsageTable(reports);
    writeConsoleText(stdout, text);
    return 0;
}

// The tray (a QApplication) is wanted by plain `velomar`, or with --window, on a display that
// answers; every other use gets a QCoreApplication. Decided before either object exists.
bool wantsTray(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") != 0)
            return false;
    }
    return Host::hasGraphicalDisplay();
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
    // The cloud client restores a saved login and opens the relay link as it is created.
    AIAgentManager manager(std::move(workspace), &VelomarCompanionServer::shared(),
                           &VelomarCloudClient::shared(), AIAgentManager::Options{});
    printLine("Velomar running headless; daily token counts in " + manager.storePath().toUtf8());
    superviseRelay();

    // Without a window, the log is where a person sees what the program sees.
    QList<AIAgentApp> shown = manager.agents();
    QObject::connect(&manager, &AIAgentManager::agentsChanged, &app, [&manager, &shown] {
        for (const QString& line : runningChanges(shown, manager.agents()))
            printLine(line.toUtf8());
        shown = manager.agents();
    });

    UnixSignalWatcher signalWatcher({SIGINT, SIGTERM});
    QObject::connect(&signalWatcher, &UnixSignalWatcher::received, &app, [&app] { app.quit(); });
    const int status = app.exec();
    manager.saveDailyUsage();
    return status;
}

// The tray application: the manager first, then, once launching has finished, the relay
// check, the tray icon and the panel.
int runTray(QApplication& app, std::shared_ptr<Workspace> workspace, bool forceWindow) {
    AIAgentManager manager(std::move(workspace), &VelomarCompanionServer::shared(),
                           &VelomarCloudClient::shared(), AIAgentManager::Options{});
    printLine("Velomar running; daily token counts in " + manager.storePath().toUtf8());
    AppDelegate::Options options;
    options.forceWindow = forceWindow;
    options.ensureRelayRunning = superviseRelay;
    AppDelegate delegate(manager, &VelomarCompanionServer::shared(), &VelomarCloudClient::shared(), options);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);

    UnixSignalWatcher signalWatcher({SIGINT, SIGTERM});
    QObject::connect(&signalWatcher, &UnixSignalWatcher::received, &app, [&app] { app.quit(); });
    const int status = app.exec();
    manager.saveDailyUsage();
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    // Past a file-size limit (a service manager may set one) a write must fail and be handled
    // like a full disk, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool tray = wantsTray(argc, argv);
    const std::unique_ptr<QCoreApplication> application =
        tray ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("Velomar"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELOMAR_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Watches the AI agents running on this computer."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption snapshot(
        QStringLiteral("snapshot"),
        QStringLiteral("Print one snapshot of the agents as a JSON line and exit."));
    const QCommandLineOption pretty(
        QStringLiteral("pretty"),
        QStringLiteral("With --snapshot: print an indented JSON document without the icons, for people."));
    const QCommandLineOption headless(
        QStringLiteral("headless"), QStringLiteral("Run without a user interface until SIGINT or SIGTERM."));
    const QCommandLineOption login(QStringLiteral("login"),
                                   QStringLiteral("Log in to the cloud relay (password on standard input)."),
                                   QStringLiteral("email"));
    const QCommandLineOption registration(
        QStringLiteral("register"),
        QStringLiteral("Register with the cloud relay and log in (password on standard input)."),
        QStringLiteral("email"));
    const QCommandLineOption relay(QStringLiteral("relay"),
                                   QStringLiteral("With --login or --register: the relay address to use."),
                                   QStringLiteral("url"));
    const QCommandLineOption logout(QStringLiteral("logout"),
                                    QStringLiteral("Forget the cloud relay login."));
    const QCommandLineOption window(
        QStringLiteral("window"),
        QStringLiteral("Show the panel as a normal window instead of from the tray."));
    const QCommandLineOption usage(
        QStringLiteral("usage"),
        QStringLiteral(
            "Print the token usage Claude Code, Codex, OpenCode and Gemini CLI recorded, per day."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("With --usage: print JSON."));
    parser.addOptions({snapshot, pretty, headless, login, registration, relay, logout, window, usage, json});

    const auto usageError = [](const QString& message) {
        writeConsoleText(stderr, "velomar: " + message.toUtf8() + "\nTry 'velomar --help'.\n");
        return 2;
    };
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    const int modes = int(parser.isSet(snapshot)) + int(parser.isSet(headless)) + int(parser.isSet(login)) +
                      int(parser.isSet(registration)) + int(parser.isSet(logout)) +
                      int(parser.isSet(window)) + int(parser.isSet(usage));
    if (modes > 1)
        return usageError(QStringLiteral(
            "--snapshot, --headless, --login, --register, --logout, --window and --usage go alone"));
    if (parser.isSet(relay) && !parser.isSet(login) && !parser.isSet(registration))
        return usageError(QStringLiteral("--relay goes with --login or --register"));
    if (parser.isSet(pretty) && !parser.isSet(snapshot))
        return usageError(QStringLiteral("--pretty goes with --snapshot"));
    if (parser.isSet(json) && !parser.isSet(usage))
        return usageError(QStringLiteral("--json goes with --usage"));
    if (parser.isSet(usage))
        return printUsage(parser.isSet(json));

    if (parser.isSet(logout))
        return runAccountCommand({AccountCommand::Kind::logout, {}, std::nullopt});
    if (parser.isSet(login) || parser.isSet(registration)) {
        const bool isLogin = parser.isSet(login);
        return runAccountCommand({isLogin ? AccountCommand::Kind::login : AccountCommand::Kind::registration,
                                  parser.value(isLogin ? login : registration),
                                  parser.isSet(relay) ? std::optional(parser.value(relay)) : std::nullopt});
    }

    const std::shared_ptr<Workspace> workspace = createPlatformWorkspace();
    if (parser.isSet(snapshot))
        return printSnapshot(*workspace, parser.isSet(pretty));
    if (!parser.isSet(headless)) {
        if (tray)
            return runTray(static_cast<QApplication&>(app), workspace, parser.isSet(window));
        printLine("No display found: running headless.");
    }
    return runHeadless(app, workspace);
}
