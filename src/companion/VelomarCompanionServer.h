#pragma once

#include "companion/AgentIconEncoder.h"
#include "companion/CompanionAgentList.h"
#include "companion/CompanionServerWorker.h"
#include "model/AIAgentApp.h"
#include "platform/ServiceAdvertiser.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// The LAN service for companion apps: listens on a TCP port, advertises itself over DNS-SD,
// pushes the agent list to every client as newline-terminated JSON and hands the clients'
// commands to one callback.
//
// The object itself lives on the main thread, where its published values change and the
// callback runs. The listener and every connection live on one dedicated thread, named
// "com.velomar.companion.server".
class VelomarCompanionServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int connectedClientsCount READ connectedClientsCount NOTIFY connectedClientsCountChanged)
    Q_PROPERTY(quint16 port READ port NOTIFY portChanged)

public:
    using ActionHandler = std::function<void(QString action, std::optional<QString> targetId)>;
    using Logger = std::function<void(const QString& line)>;

    static constexpr quint16 defaultPreferredPort = 58240;
    static inline const QString serviceType = QStringLiteral("_velomar._tcp");
    static inline const QString serviceNamePrefix = QStringLiteral("Velomar - ");
    static inline const QString fallbackComputerName = QStringLiteral("Mac");

    // The process-wide server, created on first use (on the main thread) with this platform's
    // advertiser, logging to standard output. It is deleted with the application object.
    static VelomarCompanionServer& shared();

    // Makes the advertiser, given the logger it should write to.
    using AdvertiserFactory = std::function<std::unique_ptr<ServiceAdvertiser>(ServiceAdvertiser::Logger)>;

    // A server of its own (tests). Without an advertiser factory the service is not
    // advertised. `log` receives every log line, prefix included, from any thread; standard
    // output when empty.
    explicit VelomarCompanionServer(const AdvertiserFactory& makeAdvertiser, Logger log = {},
                                    QObject* parent = nullptr);
    ~VelomarCompanionServer() override;

    // Stops, then listens on the preferred port (0: any free port). Failures are logged; a
    // failed preferred port is retried once on any free port 0.1 s later.
    void start(quint16 preferredPort = defaultPreferredPort);
    // Closes the listener and every connection and withdraws the advertisement. `port`
    // keeps its last value.
    void stop();
    // Converts the agents here, then on the server's thread remembers them for the next
    // clients' snapshot and sends one "update" line to every client.
    void broadcast(const QList<AIAgentApp>& agents);
    // The same for a list already converted, whose encoding other links may share.
    void broadcast(const SharedCompanionAgentList& agents);
    // Receives every command a client sends, on the main thread, in arrival order.
    void setOnActionReceived(ActionHandler handler);

    // Where the listener binds; every interface unless set (tests bind elsewhere).
    void setListenAddress(const QHostAddress& address);

    bool isRunning() const { return m_isRunning; }
    int connectedClientsCount() const { return m_connectedClientsCount; }
    quint16 port() const { return m_port; }

    // The log line writer used by shared(): one line on standard output, flushed.
    static void logToStandardOutput(const QString& line);

signals:
    void isRunningChanged(bool isRunning);
    void connectedClientsCountChanged(int count);
    void portChanged(quint16 port);
    // After every listener state update, also when no published value changed.
    void changed();

private:
    void applyListenerState(CompanionServerWorker::ListenerState state, quint16 port, bool retry);
    void applyStopped();
    void setRunning(bool running);
    void setConnectedClientsCount(int count);
    void setPort(quint16 port);

    Logger m_log;
    AgentIconEncoder m_icons;
    std::unique_ptr<ServiceAdvertiser> m_advertiser;
    QThread m_thread;
    CompanionServerWorker* m_worker; // lives on m_thread, deleted when it finishes
    QTimer m_retryTimer;
    QHostAddress m_listenAddress{QHostAddress::Any};
    QString m_serviceName;
    ActionHandler m_onActionReceived;
    bool m_isRunning = false;
    int m_connectedClientsCount = 0;
    quint16 m_port = 0;
};
