#include "companion/CompanionServerWorker.h"

#include "companion/CompanionClientConnection.h"
#include "platform/Host.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace {

const QString logPrefix = QStringLiteral("[Velomar Host] ");

// Errors that mean no listener could be made at all, as opposed to a listener that failed
// on its address or port; only the latter is worth a retry on another port.
bool isCreationError(QAbstractSocket::SocketError error) {
    return error == QAbstractSocket::SocketResourceError ||
           error == QAbstractSocket::UnsupportedSocketOperationError;
}

} // namespace

CompanionServerWorker::CompanionServerWorker(std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), m_log(std::move(log)) {}

void CompanionServerWorker::startListening(const QHostAddress& address, quint16 port) {
    closeListener();
    auto* listener = new QTcpServer(this);
    if (!listener->listen(address, port)) {
        const QString error = listener->errorString();
        const bool creationFailed = isCreationError(listener->serverError());
        delete listener;
        if (creationFailed) {
            log(QStringLiteral("Failed to start NWListener: ") + error);
            return;
        }
        log(QStringLiteral("NWListener stateUpdateHandler: failed(%1)").arg(error));
        log(QStringLiteral("Listener failed: ") + error);
        const bool retry = port != 0;
        if (retry)
            log(QStringLiteral("Retrying on any available port..."));
        emit listenerStateChanged(ListenerState::failed, 0, retry);
        return;
    }
    m_listener = listener;
    connect(m_listener, &QTcpServer::newConnection, this, &CompanionServerWorker::acceptPending);
    const quint16 bound = m_listener->serverPort();
    log(QStringLiteral("NWListener stateUpdateHandler: ready (port %1)").arg(bound));
    emit listenerStateChanged(ListenerState::ready, bound, false);
}

void CompanionServerWorker::stop() {
    closeListener();
    const QList<CompanionClientConnection*> connections = std::exchange(m_connections, {});
    for (CompanionClientConnection* connection : connections) {
        connection->disconnect(this);
        connection->close();
        connection->deleteLater();
    }
    m_refusalLogged = false;
    emit stopped();
}

void CompanionServerWorker::broadcast(const SharedCompanionAgentList& agents) {
    m_lastPayload = agents->payloads();
    if (m_connections.isEmpty())
        return;
    QByteArray line = agents->envelope(QStringLiteral("update"));
    if (line.isEmpty())
        return;
    line.append('\n');
    // A send may close a stuck client, which takes it out of m_connections.
    const QList<CompanionClientConnection*> connections = m_connections;
    for (CompanionClientConnection* connection : connections)
        connection->send(line);
}

void CompanionServerWorker::closeListener() {
    if (!m_listener)
        return;
    m_listener->close();
    delete m_listener;
    m_listener = nullptr;
    log(QStringLiteral("NWListener stateUpdateHandler: cancelled"));
    emit listenerStateChanged(ListenerState::cancelled, 0, false);
}

void CompanionServerWorker::acceptPending() {
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!socket)
            break;
        if (m_connections.size() >= maxClients) {
            // One line per spell of being full, so a flood of connections can't flood the log.
            if (!m_refusalLogged)
                log(QStringLiteral("Closing new companion client %1:%2: already %3 clients connected")
                        .arg(socket->peerAddress().toString())
                        .arg(socket->peerPort())
                        .arg(maxClients));
            m_refusalLogged = true;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Host::enableTcpKeepAlive(socket->socketDescriptor(), keepAliveIdleSeconds);
        admit(new CompanionClientConnection(socket, this));
    }
}

void CompanionServerWorker::admit(CompanionClientConnection* connection) {
    m_connections.append(connection);
    emit clientsCountChanged(static_cast<int>(m_connections.size()));
    connect(connection, &CompanionClientConnection::lineReceived, this, &CompanionServerWorker::handleLine);
    connect(connection, &CompanionClientConnection::logLine, this, &CompanionServerWorker::log);
    connect(connection, &CompanionClientConnection::closed, this,
            [this, connection] { removeConnection(connection); });

    QByteArray snapshot = encodeCompanionMessage(CompanionMessage(QStringLiteral("snapshot"), m_lastPayload));
    if (snapshot.isEmpty())
        return;
    snapshot.append('\n');
    connection->send(snapshot);
}

void CompanionServerWorker::removeConnection(CompanionClientConnection* connection) {
    if (m_connections.removeAll(connection) == 0)
        return;
    if (m_connections.size() < maxClients)
        m_refusalLogged = false;
    connection->deleteLater();
    emit clientsCountChanged(static_cast<int>(m_connections.size()));
}

void CompanionServerWorker::handleLine(const QByteArray& line) {
    // Whatever fails to decode as a whole envelope is dropped without a word.
    const std::optional<CompanionMessage> message = decodeCompanionMessage(line);
    if (message && message->action)
        emit actionReceived(*message->action, message->targetId);
}

void CompanionServerWorker::log(const QString& text) const {
    if (m_log)
        m_log(logPrefix + text);
}
