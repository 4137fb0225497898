#include "manager/AIAgentManager.h"

#include "cloud/VelomarCloudClient.h"
#include "companion/AgentIconEncoder.h"
#include "companion/CompanionAgentList.h"
#include "companion/VelomarCompanionServer.h"

#include "manager/AgentResolution.h"
#include "manager/RefreshCycle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <csignal>

AIAgentManager::AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                               QObject* parent)
    : AIAgentManager(std::move(workspace), companionServer, Options{}, parent) {}

AIAgentManager::AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                               Options options, QObject* parent)
    : AIAgentManager(std::move(workspace), companionServer, nullptr, options, parent) {}

AIAgentManager::AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                               VelomarCloudClient* cloudClient, Options options, QObject* parent)
    : QObject(parent), m_workspace(std::move(workspace)), m_companionServer(companionServer),
      m_cloudClient(cloudClient), m_iconEncoder(std::make_unique<AgentIconEncoder>()), m_options(options),
      m_lastRefreshedAt(QDateTime::currentDateTime()), m_store(DailyUsageFile::defaultPath()) {
    QDir().mkpath(QFileInfo(m_store.path()).absolutePath());

    m_agents = defaultAgents(*m_workspace, *m_icons);
    loadDailyUsage();
    m_publishedRunningCount = runningCount();
    refresh();
    if (m_companionServer) {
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
    if (m_isRefreshing)
        return;
    m_isRefreshing = true;

    QPointer<AIAgentManager> self(this);
    QThreadPool::globalInstance()->start(
        [self, workspace = m_workspace, icons = m_icons, previous = snapshotByName(m_agents)] {
            QList<AIAgentApp> fresh = runRefreshWorker(*workspace, *icons, previous);
            // The application object outlives the manager, so it can carry the hop back;
            // the manager itself may be gone by the time the result arrives.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, fresh = std::move(fresh)]() mutable {
                    if (self)
                        self->publish(std::move(fresh));
                },
                Qt::QueuedConnection);
        });
}

void AIAgentManager::publish(QList<AIAgentApp> fresh) {
    if (fresh != m_agents)
        setAgents(std::move(fresh));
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
    m_isRefreshing = false;
    emit didRefresh();
}

void AIAgentManager::setAgents(QList<AIAgentApp> agents) {
    m_agents = std::move(agents);
    emit agentsChanged();
    const int running = runningCount();
    if (running != m_publishedRunningCount) {
        m_publishedRunningCount = running;
        emit runningCountChanged();
    }
}

void AIAgentManager::sortAgents() {
    QList<AIAgentApp> sorted = m_agents;
    ::sortAgents(sorted);
    setAgents(std::move(sorted));
}

void AIAgentManager::loadDailyUsage() {
    if (const auto store = m_store.load())
        store->applyTo(m_agents, DailyUsageStore::todayString());
}

void AIAgentManager::saveDailyUsage() const {
    // A failed save is tried again after the next cycle.
    m_store.save(DailyUsageStore::fromAgents(m_agents, DailyUsageStore::todayString()));
}

void AIAgentManager::scheduleRefresh(std::chrono::milliseconds delay) {
    QTimer::singleShot(delay, this, &AIAgentManager::refresh);
}

void AIAgentManager::launchApp(const AIAgentApp& agent) {
    QPointer<AIAgentManager> self(this);
    m_workspace->openApplication(agent.appPath, [self] {
        if (self)
            self->scheduleRefresh(self->m_options.launchRefreshDelay);
    });
}

void AIAgentManager::bringToFront(const AIAgentApp& agent) {
    m_workspace->activateThroughScript(agent.bundleId());
    const QString target = agent.bundleId().toLower();
    for (const RunningApplication& application : m_workspace->runningApplications()) {
        if (application.bundleIdentifier.toLower() == target)
            m_workspace->unhideAndActivate(application);
    }
    m_workspace->openApplication(agent.appPath, {});
}

void AIAgentManager::terminateApp(const AIAgentApp& agent) {
    terminateApp(agent, m_workspace->runningApplications());
}

void AIAgentManager::terminateApp(const AIAgentApp& agent, const QList<RunningApplication>& running) {
    const QString target = agent.bundleId().toLower();
    for (const RunningApplication& application : running) {
        if (application.bundleIdentifier.toLower() != target)
            continue;
        if (!m_workspace->terminate(application))
            m_workspace->forceTerminate(application);
    }
    if (agent.pid)
        m_workspace->sendSignal(*agent.pid, SIGTERM);

    const auto record = std::find_if(m_agents.cbegin(), m_agents.cend(), [&](const AIAgentApp& candidate) {
        return candidate.id() == agent.id();
    });
    if (record != m_agents.cend()) {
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
    sortAgents();
    scheduleRefresh(m_options.terminateRefreshDelay);
}

void AIAgentManager::terminateAllRunning() {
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
    if (!targeted || !targetId)
        return;
    const AIAgentApp* found = findTarget(*targetId);
    if (!found)
        return;
    // The operations below change the list; work on a copy of the record.
    const AIAgentApp agent = *found;
    if (action == QLatin1String("terminate"))
        terminateApp(agent);
    else if (action == QLatin1String("launch") || !agent.isRunning)
        launchApp(agent);
    else
        bringToFront(agent);
}

AIAgentManager::ActionHandler AIAgentManager::actionHandler() {
    QPointer<AIAgentManager> self(this);
    return [self](const QString& action, const std::optional<QString>& targetId) {
        if (self)
            self->handleAction(action, targetId);
    };
}
