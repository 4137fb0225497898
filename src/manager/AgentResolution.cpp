/*
 * Decides, for each catalog row, whether an agent is installed and where, and whether it runs and
 * as which process. resolveInstalledAgent tries a fixed chain of locations and stops at the first
 * hit, and defaultAgents runs it over the catalog. Running detection matches lower-cased bundle
 * identifiers, the agent's own before those from runningAlternatives, and falls back to a process
 * lookup by name only for the command-line agent. Apart from the read-only static tables, nothing
 * is kept between calls.
 */
#include "manager/AgentResolution.h"

#include <QFileInfo>

namespace {

// The identifier to record when a name-specific alternative found the application and its
// bundle tells none.
struct Alternative {
    std::optional<QString> path;
    std::optional<QString> bundleIdentifier;
};

// A path counts only when the workspace reports a file there; nullopt sends the caller to its next
// candidate.
std::optional<QString> existingPath(const Workspace& workspace, const QString& path) {
    if (workspace.fileExists(path))
        return path;
    return std::nullopt;
}

// Each named case returns its own result, so a name matched here never reaches the identifier
// table below. An unknown name gives an empty Alternative, and the caller keeps no path.
Alternative nameSpecificAlternative(const Workspace& workspace, const AgentCatalogRow& item) {
    const QString home = workspace.homeDirectory();
    const QString& name = item.name;
    if (name == QLatin1String("StepFun")) {
        // The first existing candidate in list order wins.
        for (const QString& candidate :
             {QStringLiteral("/Applications/阶跃 AI.app"), QStringLiteral("/Applications/StepFun.app"),
              home + QStringLiteral("/Applications/阶跃AI.app")}) {
            if (auto path = existingPath(workspace, candidate))
                return {path, {}};
        }
        return {};
    }
    if (name == QLatin1String("ClaudeCode")) {
        // Any process named exactly claude counts; the path is the catalog's either way.
        if (workspace.firstProcessNamed(claudeProcessName))
            return {QStringLiteral("/usr/local/bin/claude"), {}};
        return {};
    }
    if (name == QLatin1String("ChatGPT")) {
        // Only this case returns an identifier, which the agent takes when the bundle found
        // reports none.
        const QString codex = QStringLiteral("com.openai.codex");
        if (auto path = workspace.urlForApplication(codex))
            return {path, codex};
        return {};
    }
    if (name == QLatin1String("Claude")) {
        if (auto path = existingPath(workspace,
                                     home + QStringLiteral("/Applications/Chrome Apps.localized/Claude.app")))
            return {path, {}};
        return {workspace.urlForApplication(QStringLiteral("com.anthropic.claude")), {}};
    }
    static const QHash<QString, QString> otherIdentifiers = {
        {QStringLiteral("Cursor"), QStringLiteral("com.cursor.Cursor")},
        {QStringLiteral("Windsurf"), QStringLiteral("com.exafunction.windsurf")},
        {QStringLiteral("Kimi"), QStringLiteral("com.moonshot.kimi")},
        {QStringLiteral("CodeBuddy"), QStringLiteral("com.tencent.codebuddy")},
    };
    if (const auto identifier = otherIdentifiers.constFind(name); identifier != otherIdentifiers.constEnd())
        return {workspace.urlForApplication(*identifier), {}};
    return {};
}

// Identifiers under which a running application stands for the agent when the installed
// bundle reports another identifier than the catalog's.
bool runningWithoutKnownLocation(const AgentCatalogRow& item, const RunningMap& runningMap) {
    // Lists an agent with no file found while it runs: under the catalog identifier (lower-cased
    // like buildRunningMap keys) or, for two names, one fixed extra identifier. The caller then
    // records the catalog path.
    if (runningMap.contains(item.bundle.toLower()))
        return true;
    if (item.name == QLatin1String("CodeBuddy"))
        return runningMap.contains(QStringLiteral("com.tencent.codebuddy"));
    if (item.name == QLatin1String("Kimi"))
        return runningMap.contains(QStringLiteral("com.moonshot.kimi"));
    return false;
}

// Tried by detectRunning and runningInstances after the agent's own identifier. A name without an
// entry gets an empty list. The entries are lower case, like the map keys.
QStringList runningAlternatives(const QString& name) {
    static const QHash<QString, QStringList> alternatives = {
        {QStringLiteral("QoderCN"), {QStringLiteral("com.qodercn.app")}},
        {QStringLiteral("Qoder"), {QStringLiteral("com.qoder.app")}},
        {QStringLiteral("TraeCode"), {QStringLiteral("com.trae.app")}},
        {QStringLiteral("Trae CN"), {QStringLiteral("cn.trae.app")}},
        {QStringLiteral("CodeBuddy"),
         {QStringLiteral("com.tencent.codebuddy"), QStringLiteral("com.tencent.codebuddy.mac")}},
        {QStringLiteral("Kimi"),
         {QStringLiteral("com.moonshot.kimichat"), QStringLiteral("com.moonshot.kimi")}},
    };
    return alternatives.value(name);
}

// Only such agents may also be found as a bare process named claudeProcessName.
bool isCommandLineAgent(const AIAgentApp& agent) {
    return agent.name() == QLatin1String("ClaudeCode") ||
           agent.bundleId().contains(QLatin1String("claude-code"));
}

} // namespace

RunningMap buildRunningMap(const QList<RunningApplication>& applications) {
    RunningMap map;
    for (const RunningApplication& application : applications) {
        // Applications without an identifier can match no agent. Since insert replaces, the last
        // of several instances under one identifier is the one kept.
        if (application.bundleIdentifier.isEmpty())
            continue;
        map.insert(application.bundleIdentifier.toLower(), application);
    }
    return map;
}

std::optional<AIAgentApp> resolveInstalledAgent(const Workspace& workspace, ApplicationIconCache& icons,
                                                const AgentCatalogRow& item, int idx,
                                                const RunningMap& runningMap) {
    // Order: the catalog path, the same bundle name under the home Applications folder, the
    // workspace lookup of the catalog identifier, the name-specific alternative, and then the
    // catalog path if the agent runs anyway. Each step runs only when all the earlier ones failed.
    std::optional<QString> path = existingPath(workspace, item.path);
    std::optional<QString> fallbackBundle;
    if (!path) {
        const QString inHome =
            workspace.homeDirectory() + QStringLiteral("/Applications/") + QFileInfo(item.path).fileName();
        path = existingPath(workspace, inHome);
    }
    if (!path)
        path = workspace.urlForApplication(item.bundle);
    if (!path) {
        const Alternative alternative = nameSpecificAlternative(workspace, item);
        path = alternative.path;
        fallbackBundle = alternative.bundleIdentifier;
    }
    if (!path && runningWithoutKnownLocation(item, runningMap))
        path = item.path;
    if (!path)
        return std::nullopt;

    // The identifier the found bundle reports wins, then the alternative's, then the catalog's.
    // For example, name N with identifier a.b gives id "N_a.b".
    QString bundleId = workspace.bundleIdentifierOfApplication(*path).value_or(QString());
    if (bundleId.isEmpty())
        bundleId = fallbackBundle.value_or(item.bundle);
    const QString id = item.name + QLatin1Char('_') + bundleId;
    return AIAgentApp(id, item.name, item.display, bundleId, *path, idx,
                      icons.iconFor(workspace, *path, bundleId));
}

QList<AIAgentApp> defaultAgents(const Workspace& workspace, ApplicationIconCache& icons,
                                const RunningMap& runningMap) {
    QList<AIAgentApp> agents;
    const QList<AgentCatalogRow>& catalog = supportedAgentCatalog();
    // idx is the catalog position, so the indexes have gaps where rows are not installed.
    for (int idx = 0; idx < catalog.size(); ++idx) {
        if (auto agent = resolveInstalledAgent(workspace, icons, catalog[idx], idx, runningMap))
            agents.append(std::move(*agent));
    }
    return agents;
}

QList<AIAgentApp> defaultAgents(const Workspace& workspace, ApplicationIconCache& icons) {
    return defaultAgents(workspace, icons, buildRunningMap(workspace.runningApplications()));
}

QList<RunningApplication> runningInstances(const Workspace& workspace, const AIAgentApp& agent,
                                           const QList<RunningApplication>& running) {
    // The agent's own identifier is tried first and alone. The first identifier with any match
    // returns all of its applications, so alternatives are looked at only when the earlier
    // identifiers found none.
    const QStringList identifiers =
        QStringList{agent.bundleId().toLower()} + runningAlternatives(agent.name());
    for (const QString& identifier : identifiers) {
        QList<RunningApplication> instances;
        for (const RunningApplication& application : running) {
            if (application.bundleIdentifier.toLower() == identifier)
                instances.append(application);
        }
        if (!instances.isEmpty())
            return instances;
    }
    if (isCommandLineAgent(agent)) {
        // The process found by name becomes a single record built from the agent's identifier and
        // that pid.
        if (const auto pid = workspace.firstProcessNamed(claudeProcessName))
            return {RunningApplication{agent.bundleId(), *pid, false, {}}};
    }
    return {};
}

void detectRunning(const Workspace& workspace, AIAgentApp& agent, const RunningMap& runningMap) {
    // Unlike runningInstances, this sees one application per identifier: the one the map kept. The
    // first alternative present wins.
    auto found = runningMap.constFind(agent.bundleId().toLower());
    if (found == runningMap.constEnd()) {
        for (const QString& identifier : runningAlternatives(agent.name())) {
            found = runningMap.constFind(identifier);
            if (found != runningMap.constEnd())
                break;
        }
    }

    if (found != runningMap.constEnd()) {
        agent.isRunning = true;
        agent.pid = found->processIdentifier;
        // The CPU and state figures follow only from whether the application is frontmost. The
        // icon changes only when the running application supplies one.
        agent.cpuPercent = found->isActive ? AgentCpu::frontmostApplication : AgentCpu::backgroundApplication;
        agent.activity.state = found->isActive ? AgentState::activeFocus : AgentState::idle;
        if (!found->icon.isNull())
            agent.icon = found->icon;
        return;
    }

    // Reached only when no application matched.
    if (isCommandLineAgent(agent)) {
        if (const auto pid = workspace.firstProcessNamed(claudeProcessName)) {
            agent.isRunning = true;
            agent.pid = *pid;
            agent.cpuPercent = AgentCpu::commandLineProcess;
            agent.activity.state = AgentState::idle;
            return;
        }
    }

    // Found by neither route, so every process fact is reset, along with the token rate.
    agent.isRunning = false;
    agent.pid.reset();
    agent.cpuPercent = 0;
    agent.activity.state = AgentState::stopped;
    agent.activity.tokensPerSec = 0;
}
