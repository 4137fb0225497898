#pragma once

#include "manager/ApplicationIconCache.h"
#include "manager/DailyUsageFile.h"
#include "manager/RequestCoalescer.h"
#include "model/AIAgentApp.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Owns the published list of agents. Every few seconds, and on demand, it re-resolves the
// installed agents off the main thread, samples their processes, lets the probes read their
// activity, and publishes the result; it saves the daily token counts and carries out the
// commands of the user and of companion peers. Lives on the main thread.
class AgentIconEncoder;
class VelomarCompanionServer;
class VelomarCloudClient;

class AIAgentManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AIAgentApp> agents READ agents NOTIFY agentsChanged)
    Q_PROPERTY(QDateTime lastRefreshedAt READ lastRefreshedAt NOTIFY lastRefreshedAtChanged)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY runningCountChanged)

public:
    struct Options {
        std::chrono::milliseconds refreshInterval{3000};
        std::chrono::milliseconds launchRefreshDelay{600};
        std::chrono::milliseconds terminateRefreshDelay{500};
        // Where the manager's own lines go (an agent with no window to show, say); standard
        // output when empty.
        std::function<void(const QString& line)> log;
    };

    // "launch" and "activate" requests from peers for one agent within this time count once.
    static constexpr std::chrono::milliseconds openRequestWindow{2000};

    // (action, targetId): how companion peers hand their commands over.
    using ActionHandler = std::function<void(const QString& action, const std::optional<QString>& targetId)>;

    // The manager starts the companion server, hands it every published list and takes its
    // commands; without one (tests) the LAN link is left out.
    explicit AIAgentManager(std::shared_ptr<Workspace> workspace,
                            VelomarCompanionServer* companionServer = nullptr, QObject* parent = nullptr);
    AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                   Options options, QObject* parent = nullptr);
    // With the cloud client too: it gets the same command handler and a snapshot after every
    // refresh, encoded once with the LAN update.
    AIAgentManager(std::shared_ptr<Workspace> workspace, VelomarCompanionServer* companionServer,
                   VelomarCloudClient* cloudClient, Options options, QObject* parent = nullptr);
    ~AIAgentManager() override;

    const QList<AIAgentApp>& agents() const { return m_agents; }
    QDateTime lastRefreshedAt() const { return m_lastRefreshedAt; }
    int runningCount() const;
    bool isRefreshing() const { return m_isRefreshing; }
    const QString& storePath() const { return m_store.path(); }

    // Starts one refresh cycle unless one is in progress (then the request is dropped).
    void refresh();
    void sortAgents();

    // Starts the agent when it does not run; when it does, brings it forward instead, as
    // bringToFront does: a running agent is never started a second time.
    void launchApp(const AIAgentApp& agent);
    // Brings the agent's windows (for a command-line agent, its terminal's) to the front; when
    // it has none, says so in one log line and does nothing more. An agent that does not run
    // is started.
    void bringToFront(const AIAgentApp& agent);
    void terminateApp(const AIAgentApp& agent);
    void terminateAllRunning();

    // Carries out a peer's command: "terminate", "activate", "launch", "terminateAll",
    // "refresh" (exact, case-sensitive); anything else is ignored. Repeated "launch" or
    // "activate" requests for one agent within openRequestWindow count once.
    void handleAction(const QString& action, const std::optional<QString>& targetId);
    // handleAction bound to this manager; does nothing once the manager is gone.
    ActionHandler actionHandler();

    // Saves today's and the total counts. A failure is logged once, when saving starts to
    // fail, and again when it works once more; the next cycle tries again.
    void saveDailyUsage();

signals:
    void agentsChanged();
    void lastRefreshedAtChanged();
    void runningCountChanged();
    // The end of every completed refresh cycle, whether or not the list changed.
    void didRefresh();

private:
    void loadDailyUsage();
    void publish(QList<AIAgentApp> fresh);
    void setAgents(QList<AIAgentApp> agents);
    void scheduleRefresh(std::chrono::milliseconds delay);
    void showInstances(const AIAgentApp& agent, const QList<RunningApplication>& instances);
    void log(const QString& line) const;
    const AIAgentApp* findTarget(const QString& targetId) const;
    void terminateApp(const AIAgentApp& agent, const QList<RunningApplication>& running);
    void keepTerminatedStopped(QList<AIAgentApp>& fresh) const;

    std::shared_ptr<Workspace> m_workspace;
    // Shared with the refresh worker, which may still run when the manager is gone.
    std::shared_ptr<ApplicationIconCache> m_icons = std::make_shared<ApplicationIconCache>();
    VelomarCompanionServer* m_companionServer;
    VelomarCloudClient* m_cloudClient;
    // The icon texts of the list both peer links are given.
    std::unique_ptr<AgentIconEncoder> m_iconEncoder;
    Options m_options;
    QList<AIAgentApp> m_agents;
    QDateTime m_lastRefreshedAt;
    QTimer m_timer;
    DailyUsageFile m_store;
    std::optional<QString> m_saveError; // why the last save failed
    bool m_isRefreshing = false;
    // Agents quit while a cycle was under way: that cycle looked before the quit, so its result
    // must not show them running again, and the early refresh it swallowed runs after it.
    QSet<QString> m_terminatedDuringCycle;
    int m_publishedRunningCount = 0;
    RequestCoalescer m_openRequests{openRequestWindow};
};
