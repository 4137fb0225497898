#include "companion/CompanionMessage.h"
#include "manager/AgentResolution.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velomar"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Watches the AI agents on this computer."));
    parser.addHelpOption();
    const QCommandLineOption snapshot(QStringLiteral("snapshot"),
                                      QStringLiteral("Print one snapshot of the agents as JSON and exit."));
    parser.addOption(snapshot);
    parser.process(app);

    Workspace& workspace = Workspace::shared();
    const RunningMap running = buildRunningMap(workspace.runningApplications());
    QList<AIAgentApp> agents = defaultAgents(workspace, running);
    for (AIAgentApp& agent : agents)
        detectRunning(workspace, agent, running);
    const QByteArray line = encodeCompanionMessage(
        CompanionMessage(QStringLiteral("snapshot"), CompanionAgentPayload::fromAgents(agents)));
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
