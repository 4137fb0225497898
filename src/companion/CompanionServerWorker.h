#pragma once

#include "companion/CompanionAgentList.h"
#include "companion/CompanionMessage.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CompanionClientConnection;
class QTcpServer;
class QTcpSocket;
class QTimer;

// The server's side that lives on its own thread: the listener, every client connection and
// the latest agent list. Every member runs on that thread; the owning server reaches it with
// queued calls and hears back through queued signals.
class CompanionServerWorker : public QObject {
    Q_OBJECT

public:
    enum class ListenerState { ready, failed, cancelled };
    Q_ENUM(ListenerState)

    // At most this many clients at once. When all places are taken, a new client replaces the
    // one connected longest that never sent a line; when every client has spoken, the new one
    // is closed as soon as it connects.
    static constexpr int maxClients = 32;
    // What floods cause (commands dropped over a client's rate, idle clients replaced) is
    // logged together, at most once in this time.
    static constexpr int floodReportIntervalMs = 1000;
    // TCP keep-alive probing starts after this much silence on a connection.
    static constexpr int keepAliveIdleSeconds = 5;

    // `log` receives finished log lines (with their prefix) and must be safe to call from
    // this worker's thread.
    explicit CompanionServerWorker(std::function<void(const QString&)> log, QObject* parent = nullptr);

    // Listens on the address and port (0: any free port). Reports the result through
    // listenerStateChanged, or logs that the listener could not be created at all.
    void startListening(const QHostAddress& address, quint16 port);
    // Closes the listener and every connection; then stopped().
    void stop();
    // Remembers the list as the next clients' snapshot and sends it to every client as one
    // "update" line, encoded once (and shared with whoever else sends the same list).
    void broadcast(const SharedCompanionAgentList& agents);

signals:
    // `port` is the bound port for ready; `retry` tells whether a failed listener on a
    // preferred port should be retried on any port.
    void listenerStateChanged(CompanionServerWorker::ListenerState state, quint16 port, bool retry);
    void stopped();
    void clientsCountChanged(int count);
    void actionReceived(const QString& action, const std::optional<QString>& targetId);

private:
    void closeListener();
    void acceptPending();
    // Closes an idle client to make room for `newcomer`; false when every client has spoken.
    bool makeRoomFor(const QTcpSocket& newcomer);
    void admit(CompanionClientConnection* connection);
    void removeConnection(CompanionClientConnection* connection);
    void noteDroppedCommand(const QString& peer);
    void reportFloods();
    void log(const QString& text) const;

    std::function<void(const QString&)> m_log;
    QTcpServer* m_listener = nullptr;
    QList<CompanionClientConnection*> m_connections; // in order of acceptance
    QList<CompanionAgentPayload> m_lastPayload;
    bool m_refusalLogged = false;
    QTimer* m_floodReport;
    qint64 m_droppedCommands = 0;
    qint64 m_unreportedReplacements = 0;
    QStringList m_droppingPeers;
};
