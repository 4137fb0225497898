/*
 * Keeps the list of agents current and acts on commands from companion and cloud peers. A QTimer,
 * a quit, a launch or a peer's refresh command calls refresh. refresh samples the agents on the
 * global thread pool and hands the result back to publish on the main thread, with only one cycle
 * running at a time. publish applies the result, saves the daily usage counts and sends one
 * converted list to the companion server and the cloud client. Commands arrive through
 * actionHandler and end in launchApp, bringToFront or terminateApp, each of which changes m_agents
 * at once and schedules a refresh to confirm it.
 */
#include "manager/AIAgentManager.h"

#include "cloud/VelomarCloudClient.h"
#include "companion/AgentIconEncoder.h"
#include "companion/CompanionAgentList.h"
#include "companion/VelomarCompanionServer.h"

#include "manager/AgentResolution.h"
#include "manager/RefreshCycle.h"
#include "platform/unix/ConsoleOutput.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

// What a quit shows at once, before a refresh confirms it.
void markStopped(AIAgentApp& agent) {
    agent.isRunning = false;
    agent.pid.reset();
    agent.activity.state = AgentState::stopped;
    agent.activity.tokensPerSec = 0;
    agent.activity.currentTask.reset();
}

} // namespace

AIAgentManager::AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                               QObject* parent)
    : AIAgentManager(std::move(workspace), companionServer, Options{}, parent) {}

// Delegates with no cloud client, so only the companion server receives lists and commands.
AIAgentManager::AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                               Options options, QObject* parent)
    : AIAgentManager(std::move(workspace), companionServer, nullptr, options, parent) {}

AIAgentManager::AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                               VelomarCloudClient* cloudClient, Options options, QObject* parent)
    : QObject(parent), m_workspace(std::move(workspace)), m_companionServer(companionServer),
      m_cloudClient(cloudClient), m_iconEncoder(std::make_unique<AgentIconEncoder>()), m_options(options),
      m_lastRefreshedAt(QDateTime::currentDateTime()), m_store(DailyUsageFile::defaultPath()) {
    // The folder is made before loadDailyUsage reads from it and the first save writes to it.
    m_store.createFolder();

    m_agents = defaultAgents(*m_workspace, *m_icons);
    // Counts are applied after the default list exists, so they have agents to land on.
    loadDailyUsage();
    // This is the first count to compare with, so setAgents signals only a real change.
    m_publishedRunningCount = runningCount();
    refresh();
    if (m_companionServer) {
        // Both links share one handler, so every command goes through handleAction.
        m_companionServer->start();
        m_companionServer->setOnActionReceived(actionHandler());
    }
    if (m_cloudClient)
        m_cloudClient->setOnActionReceived(actionHandler());

    m_timer.setInterval(m_options.refreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &AIAgentManager::refresh);
    m_timer.start();
}

AIAgentManager::~AIAgentManager() = default;

int AIAgentManager::runningCount() const {
    return static_cast<int>(std::count_if(m_agents.cbegin(), m_agents.cend(),
                                          [](const AIAgentApp& agent) { return agent.isRunning; }));
}

void AIAgentManager::refresh() {
    // A cycle already in flight is not doubled, and its result is still published.
    if (m_isRefreshing)
        return;
    m_isRefreshing = true;
    // Quits from here on are remembered until this cycle's result arrives.
    m_terminatedDuringCycle.clear();

    QPointer<AIAgentManager> self(this);
    // The worker gets a snapshot of the current list by name rather than m_agents itself.
    QThreadPool::globalInstance()->start(
        [self, workspace = m_workspace, icons = m_icons, previous = snapshotByName(m_agents)] {
            QList<AIAgentApp> fresh = runRefreshWorker(*workspace, *icons, previous);
            // The application object outlives the manager, so it can carry the hop back;
            // the manager itself may be gone by the time the result arrives.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, fresh = std::move(fresh)]() mutable {
                    // A null self means the manager was deleted, so the result is dropped.
                    if (self)
                        self->publish(std::move(fresh));
                },
                Qt::QueuedConnection);
        });
}

void AIAgentManager::publish(QList<AIAgentApp> fresh) {
    // Read before the cycle ends: a quit during this cycle means the sample may predate it, so
    // another refresh follows.
    const bool refreshAgain = !m_terminatedDuringCycle.isEmpty();
    keepTerminatedStopped(fresh);
    // An unchanged result emits no agentsChanged.
    if (fresh != m_agents)
        setAgents(std::move(fresh));
    // Saved every cycle, changed or not.
    saveDailyUsage();
    if (m_companionServer || m_cloudClient) {
        // Converted here once, encoded once off this thread for both links.
        const SharedCompanionAgentList list = CompanionAgentList::fromAgents(m_agents, *m_iconEncoder);
        if (m_companionServer)
            m_companionServer->broadcast(list);
        if (m_cloudClient)
            m_cloudClient->sendSnapshot(list);
    }
    m_lastRefreshedAt = QDateTime::currentDateTime();
    emit lastRefreshedAtChanged();
    // Cleared before didRefresh, so a refresh started by a listener is not skipped.
    m_isRefreshing = false;
    emit didRefresh();
    // Example: X is quit while the cycle runs. The fresh list still shows X running,
    // keepTerminatedStopped marks it stopped, and a new cycle after terminateRefreshDelay confirms
    // it.
    if (refreshAgain)
        scheduleRefresh(m_options.terminateRefreshDelay);
}

void AIAgentManager::keepTerminatedStopped(QList<AIAgentApp>& fresh) const {
    if (m_terminatedDuringCycle.isEmpty())
        return;
    bool changed = false;
    for (AIAgentApp& agent : fresh) {
        // Only agents quit during the cycle that the sample still shows running are changed.
        if (!agent.isRunning || !m_terminatedDuringCycle.contains(agent.id()))
            continue;
        markStopped(agent);
        changed = true;
    }
    // The list is sorted again only when an agent was marked.
    if (changed)
        ::sortAgents(fresh);
}

void AIAgentManager::setAgents(QList<AIAgentApp> agents) {
    m_agents = std::move(agents);
    // agentsChanged fires on every call; runningCountChanged fires only when the count differs
    // from the last one sent.
    emit agentsChanged();
    const int running = runningCount();
    if (running != m_publishedRunningCount) {
        m_publishedRunningCount = running;
        emit runningCountChanged();
    }
}

void AIAgentManager::sortAgents() {
    // Sorted on a copy, so observers see the change through setAgents.
    QList<AIAgentApp> sorted = m_agents;
    ::sortAgents(sorted);
    setAgents(std::move(sorted));
}

void AIAgentManager::loadDailyUsage() {
    const DailyUsageFile::Loaded loaded = m_store.load();
    switch (loaded.status) {
    case DailyUsageFile::LoadStatus::restored:
        loaded.store->applyTo(m_agents, DailyUsageStore::todayString());
        break;
    case DailyUsageFile::LoadStatus::missing:
        break;
    case DailyUsageFile::LoadStatus::setAside:
        log(QStringLiteral("[DailyUsage] %1 held no valid counts; kept it as %2 and start afresh.")
                .arg(m_store.path(), loaded.detail));
        break;
    case DailyUsageFile::LoadStatus::unreadable:
        log(QStringLiteral("[DailyUsage] Cannot read %1 (%2); leaving it as it is: the counts will not "
                           "be saved until it can be read and the program is restarted.")
                .arg(m_store.path(), loaded.detail));
        m_saveError = loaded.detail; // the refused saves need no line of their own
        break;
    }
}

void AIAgentManager::saveDailyUsage() {
    const DailyUsageFile::Saved saved =
        m_store.save(DailyUsageStore::fromAgents(m_agents, DailyUsageStore::todayString()));
    // Only changes of outcome are logged: the first failure, then a success after failures.
    // Repeated failures stay silent.
    if (!saved && !m_saveError)
        log(QStringLiteral("[DailyUsage] Could not save %1 (%2); the previous file is kept and every "
                           "cycle tries again.")
                .arg(m_store.path(), saved.error));
    else if (saved && m_saveError)
        log(QStringLiteral("[DailyUsage] Saved %1 again.").arg(m_store.path()));
    // Remembers this outcome for the next save's comparison.
    m_saveError = saved ? std::nullopt : std::optional(saved.error);
}

void AIAgentManager::scheduleRefresh(std::chrono::milliseconds delay) {
    // With this as context, the timer does nothing once the manager is gone. A refresh already
    // running makes the call return at once.
    QTimer::singleShot(delay, this, &AIAgentManager::refresh);
}

void AIAgentManager::launchApp(const AIAgentApp& agent) {
    // Opening an application that runs brings it forward on a Mac; elsewhere it may start a
    // second copy (a new session in a new terminal, for a command-line agent).
    const QList<RunningApplication> instances =
        runningInstances(*m_workspace, agent, m_workspace->runningApplications());
    // A running agent is only brought forward, and nothing new is opened.
    if (!instances.isEmpty()) {
        m_workspace->activateThroughScript(agent.bundleId());
        showInstances(agent, instances);
        return;
    }
    QPointer<AIAgentManager> self(this);
    // The refresh after launchRefreshDelay shows the new process. QPointer skips it if the manager
    // is gone.
    m_workspace->openApplication(agent.appPath, [self] {
        if (self)
            self->scheduleRefresh(self->m_options.launchRefreshDelay);
    });
}

void AIAgentManager::bringToFront(const AIAgentApp& agent) {
    // The script activation is asked for first, whether or not an instance is found.
    m_workspace->activateThroughScript(agent.bundleId());
    const QList<RunningApplication> instances =
        runningInstances(*m_workspace, agent, m_workspace->runningApplications());
    if (instances.isEmpty()) {
        // Nothing to bring forward: opening starts it.
        m_workspace->openApplication(agent.appPath, {});
        return;
    }
    showInstances(agent, instances);
}

void AIAgentManager::showInstances(const AIAgentApp& agent, const QList<RunningApplication>& instances) {
    bool shown = false;
    QStringList pids;
    for (const RunningApplication& instance : instances) {
        // shown stays on the right, so every instance is tried even after one succeeds.
        shown = m_workspace->unhideAndActivate(instance) || shown;
        pids << QString::number(instance.processIdentifier);
    }
    // Starting it again would only make a second copy: nothing more is tried.
    if (!shown)
        log(QStringLiteral(
                "[AIAgentManager] %1 (pid %2) has no window to bring to the front; nothing started")
                .arg(agent.displayName, pids.join(QStringLiteral(", "))));
}

void AIAgentManager::log(const QString& line) const {
    // A log set in Options takes every line; otherwise lines go to standard output.
    if (m_options.log) {
        m_options.log(line);
        return;
    }
    writeConsoleLine(stdout, line.toUtf8());
}

void AIAgentManager::terminateApp(const AIAgentApp& agent) {
    terminateApp(agent, m_workspace->runningApplications());
}

void AIAgentManager::terminateApp(const AIAgentApp& agent, const QList<RunningApplication>& running) {
    // Bundle identifiers are compared without regard to case.
    const QString target = agent.bundleId().toLower();
    for (const RunningApplication& application : running) {
        if (application.bundleIdentifier.toLower() != target)
            continue;
        // A refused polite quit is followed by a forced one.
        if (!m_workspace->terminate(application))
            m_workspace->forceTerminate(application);
    }
    // The recorded pid gets SIGTERM too, whether or not an application entry matched.
    if (agent.pid)
        m_workspace->sendSignal(*agent.pid, SIGTERM);

    const auto record = std::find_if(m_agents.cbegin(), m_agents.cend(), [&](const AIAgentApp& candidate) {
        return candidate.id() == agent.id();
    });
    if (record != m_agents.cend()) {
        // The record is found again by id, since agent may be a copy taken before earlier changes.
        const qsizetype index = record - m_agents.cbegin();
        // Each field is its own change of the published list, as observers expect.
        const auto change = [&](auto&& apply) {
            QList<AIAgentApp> changed = m_agents;
            apply(changed[index]);
            setAgents(std::move(changed));
        };
        change([](AIAgentApp& a) { a.isRunning = false; });
        change([](AIAgentApp& a) { a.pid.reset(); });
        change([](AIAgentApp& a) { a.activity.state = AgentState::stopped; });
        change([](AIAgentApp& a) { a.activity.tokensPerSec = 0; });
        change([](AIAgentApp& a) { a.activity.currentTask.reset(); });
    }
    // The list is sorted even when no record matched.
    sortAgents();
    // During a cycle the quit is remembered, so publish keeps the agent stopped and refreshes
    // again.
    if (m_isRefreshing)
        m_terminatedDuringCycle.insert(agent.id());
    // This refresh confirms the quit. If a cycle is running then, the call returns at once and
    // publish schedules the next one.
    scheduleRefresh(m_options.terminateRefreshDelay);
}

void AIAgentManager::terminateAllRunning() {
    // Copied first, because each terminateApp replaces m_agents.
    QList<AIAgentApp> running;
    for (const AIAgentApp& agent : m_agents) {
        if (agent.isRunning)
            running.append(agent);
    }
    if (running.isEmpty())
        return;
    // One look at the running applications serves every agent: the requests are not awaited,
    // so the list would be the same each time.
    const QList<RunningApplication> applications = m_workspace->runningApplications();
    for (const AIAgentApp& agent : running)
        terminateApp(agent, applications);
}

const AIAgentApp* AIAgentManager::findTarget(const QString& targetId) const {
    // The first agent in list order whose id or bundle identifier equals the target wins.
    for (const AIAgentApp& agent : m_agents) {
        if (agent.id() == targetId || agent.bundleId() == targetId)
            return &agent;
    }
    return nullptr;
}

void AIAgentManager::handleAction(const QString& action, const std::optional<QString>& targetId) {
    if (action == QLatin1String("terminateAll")) {
        terminateAllRunning();
        return;
    }
    if (action == QLatin1String("refresh")) {
        refresh();
        return;
    }
    const bool targeted = action == QLatin1String("terminate") || action == QLatin1String("activate") ||
                          action == QLatin1String("launch");
    // Unknown actions, and targeted actions without a target, are ignored.
    if (!targeted || !targetId)
        return;
    const AIAgentApp* found = findTarget(*targetId);
    // A target that names no agent is ignored.
    if (!found)
        return;
    // The operations below change the list; work on a copy of the record.
    const AIAgentApp agent = *found;
    if (action == QLatin1String("terminate")) {
        terminateApp(agent);
        return;
    }
    // A peer that repeats itself, or several peers at once, must not start an agent twice
    // while the first start is still under way (it shows as running only a cycle later).
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // m_openRequests decides, using the steady clock in milliseconds, whether this agent may be
    // opened again now. A refusal drops the command.
    if (!m_openRequests.admit(agent.id(), now))
        return;
    // launch always opens. activate opens only an agent that is not running, and otherwise brings
    // it forward.
    if (action == QLatin1String("launch") || !agent.isRunning)
        launchApp(agent);
    else
        bringToFront(agent);
}

AIAgentManager::ActionHandler AIAgentManager::actionHandler() {
    QPointer<AIAgentManager> self(this);
    // The QPointer makes a command that arrives after the manager is deleted do nothing.
    return [self](const QString& action, const std::optional<QString>& targetId) {
        if (self)
            self->handleAction(action, targetId);
    };
}
