/*
 * Runs the TCP listener and the companion client connections, all on the thread the worker lives
 * on. startListening replaces any listener and reports through listenerStateChanged. acceptPending
 * admits each pending socket, replacing an idle client or refusing the socket when maxClients are
 * connected. admit sends the newcomer a snapshot built from m_lastPayload, which broadcast
 * refreshes before sending an update to every client. Dropped commands and idle replacements are
 * counted and written in one report when the single-shot m_floodReport timer fires; stop closes
 * everything before emitting stopped.
 */
#include "companion/CompanionServerWorker.h"

#include "companion/CompanionClientConnection.h"
#include "platform/Host.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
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
    : QObject(parent), m_log(std::move(log)), m_floodReport(new QTimer(this)) {
    m_floodReport->setSingleShot(true);
    m_floodReport->setInterval(floodReportIntervalMs);
    connect(m_floodReport, &QTimer::timeout, this, &CompanionServerWorker::reportFloods);
}

void CompanionServerWorker::startListening(const QHostAddress& address, quint16 port) {
    closeListener();
    auto* listener = new QTcpServer(this);
    if (!listener->listen(address, port)) {
        const QString error = listener->errorString();
        // The error is read before the listener is deleted. A creation error ends here without any
        // listenerStateChanged signal.
        const bool creationFailed = isCreationError(listener->serverError());
        delete listener;
        if (creationFailed) {
            log(QStringLiteral("Failed to start NWListener: ") + error);
            return;
        }
        log(QStringLiteral("NWListener stateUpdateHandler: failed(%1)").arg(error));
        log(QStringLiteral("Listener failed: ") + error);
        // A retry makes sense only when a specific port was asked for: a busy 58240 gives retry
        // true, while a failure on port 0 would fail the same way again.
        const bool retry = port != 0;
        if (retry)
            log(QStringLiteral("Retrying on any available port..."));
        emit listenerStateChanged(ListenerState::failed, 0, retry);
        return;
    }
    m_listener = listener;
    connect(m_listener, &QTcpServer::newConnection, this, &CompanionServerWorker::acceptPending);
    // With port 0 the system picks the port, so the bound port is read back rather than taken from
    // the argument.
    const quint16 bound = m_listener->serverPort();
    log(QStringLiteral("NWListener stateUpdateHandler: ready (port %1)").arg(bound));
    emit listenerStateChanged(ListenerState::ready, bound, false);
}

void CompanionServerWorker::stop() {
    closeListener();
    // Taking the list out first leaves m_connections empty while each connection is closed.
    const QList<CompanionClientConnection*> connections = std::exchange(m_connections, {});
    for (CompanionClientConnection* connection : connections) {
        // Its signals are cut before it closes, so its closed() and any late commands no longer
        // reach this worker.
        connection->disconnect(this);
        connection->close();
        connection->deleteLater();
    }
    // After a restart, the next spell of being full logs its refusal again.
    m_refusalLogged = false;
    m_floodReport->stop();
    // Counts still waiting for the timer are written now rather than lost with the stopped timer.
    reportFloods();
    emit stopped();
}

void CompanionServerWorker::broadcast(const SharedCompanionAgentList& agents) {
    // Stored even with no clients connected, so a client that joins later gets this list as its
    // snapshot.
    m_lastPayload = agents->payloads();
    if (m_connections.isEmpty())
        return;
    QByteArray line = agents->envelope(QStringLiteral("update"));
    // An empty encoding is not sent, but the list is still kept for later snapshots.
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
        // makeRoomFor is asked only when the list is full. When it finds no silent client, the new
        // socket is refused.
        if (m_connections.size() >= maxClients && !makeRoomFor(*socket)) {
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
        // Keep-alive probing after keepAliveIdleSeconds of silence lets the system notice a peer
        // that vanished without closing.
        Host::enableTcpKeepAlive(socket->socketDescriptor(), keepAliveIdleSeconds);
        admit(new CompanionClientConnection(socket, this));
    }
}

bool CompanionServerWorker::makeRoomFor(const QTcpSocket& newcomer) {
    // The client connected longest that never said anything: most likely a slot held idle, and
    // the one whose loss costs least.
    const auto idle = std::find_if(m_connections.cbegin(), m_connections.cend(),
                                   [](const CompanionClientConnection* c) { return !c->hasReceivedLine(); });
    // Every client has sent a line, so none is replaced.
    if (idle == m_connections.cend())
        return false;
    CompanionClientConnection* replaced = *idle;
    // A stream of new connections replaces one idle client after another: the first is told
    // in full, the rest of that second are counted.
    if (m_floodReport->isActive()) {
        ++m_unreportedReplacements;
    } else {
        log(QStringLiteral(
                "Closing companion client %1 to make room for %2:%3: already %4 clients connected, and "
                "it has sent nothing in the %5 s since it connected")
                .arg(replaced->peerDescription(), newcomer.peerAddress().toString())
                .arg(newcomer.peerPort())
                .arg(maxClients)
                .arg(replaced->connectedFor() / 1000));
        m_floodReport->start();
    }
    replaced->close(); // closed() takes it out of m_connections
    return true;
}

void CompanionServerWorker::admit(CompanionClientConnection* connection) {
    // Appending at the end keeps m_connections in acceptance order, which makeRoomFor relies on to
    // find the idle client connected longest.
    m_connections.append(connection);
    emit clientsCountChanged(static_cast<int>(m_connections.size()));
    connect(connection, &CompanionClientConnection::commandReceived, this,
            &CompanionServerWorker::actionReceived);
    connect(connection, &CompanionClientConnection::commandDropped, this,
            [this, connection] { noteDroppedCommand(connection->peerDescription()); });
    connect(connection, &CompanionClientConnection::logLine, this, &CompanionServerWorker::log);
    // Every close that reports closed() ends in removeConnection, which drops and frees the
    // connection.
    connect(connection, &CompanionClientConnection::closed, this,
            [this, connection] { removeConnection(connection); });

    // A new client first gets a snapshot line built from the last broadcast list.
    QByteArray snapshot = encodeCompanionMessage(CompanionMessage(QStringLiteral("snapshot"), m_lastPayload));
    if (snapshot.isEmpty())
        return;
    snapshot.append('\n');
    connection->send(snapshot);
}

void CompanionServerWorker::removeConnection(CompanionClientConnection* connection) {
    // A connection not in the list is left alone, so a second closed() cannot free it twice.
    if (m_connections.removeAll(connection) == 0)
        return;
    // Falling below maxClients ends the spell of being full, so the next refusal is logged again.
    if (m_connections.size() < maxClients)
        m_refusalLogged = false;
    connection->deleteLater();
    emit clientsCountChanged(static_cast<int>(m_connections.size()));
}

void CompanionServerWorker::noteDroppedCommand(const QString& peer) {
    ++m_droppedCommands;
    if (!m_droppingPeers.contains(peer))
        m_droppingPeers.append(peer);
    // Counted now, told at most once a second, so a flood cannot flood the log too.
    if (!m_floodReport->isActive())
        m_floodReport->start();
}

void CompanionServerWorker::reportFloods() {
    // These are the replacements after the first one of the interval, which makeRoomFor already
    // logged in full.
    if (m_unreportedReplacements > 0)
        log(QStringLiteral("Closed %1 more idle companion clients to make room for new ones")
                .arg(m_unreportedReplacements));
    m_unreportedReplacements = 0;
    if (m_droppedCommands == 0)
        return;
    // The plural is used only when more than one peer dropped commands: two peers give "clients a,
    // b".
    log(QStringLiteral("Dropped %1 commands over the limit of %2 per second from companion client%3 %4")
            .arg(m_droppedCommands)
            .arg(CompanionClientConnection::maxCommandsPerSecond)
            .arg(m_droppingPeers.size() == 1 ? QString() : QStringLiteral("s"))
            .arg(m_droppingPeers.join(QStringLiteral(", "))));
    m_droppedCommands = 0;
    m_droppingPeers.clear();
}

void CompanionServerWorker::log(const QString& text) const {
    // Without a sink the line is dropped.
    if (m_log)
        m_log(logPrefix + text);
}
