/*
 * Wraps QWebSocketServer on loopback and records every accepted link in m_links in arrival order.
 * Links are only ever appended, so the index each signal lambda captures keeps pointing at its own
 * entry. The send and close calls act on the last entry and need at least one link; they do
 * nothing once that link's socket has been deleted, because the QPointer is then null.
 */
#include "StubRelayServer.h"

StubRelayServer::StubRelayServer(QObject* parent)
    : QObject(parent), m_server(QStringLiteral("stub relay"), QWebSocketServer::NonSecureMode) {
    // The clock starts before listening, so connectedAtMs counts from construction.
    m_clock.start();
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            const qsizetype index = m_links.size();
            m_links.append(Link{socket->requestUrl(), m_clock.elapsed(), {}, false, socket});
            connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
                m_links[index].messages.append({text.toUtf8(), true});
            });
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray& bytes) {
                m_links[index].messages.append({bytes, false});
            });
            connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
                m_links[index].disconnected = true;
                // Deleting the socket nulls the link's QPointer while its record stays.
                socket->deleteLater();
            });
        }
    });
}

StubRelayServer::~StubRelayServer() {
    // The links' last signals must not reach the list they update, which goes first.
    for (const Link& link : std::as_const(m_links)) {
        if (link.socket) {
            link.socket->disconnect(this);
            delete link.socket;
        }
    }
    m_server.close();
}

QString StubRelayServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void StubRelayServer::sendText(const QByteArray& utf8) {
    if (QWebSocket* socket = m_links.last().socket)
        socket->sendTextMessage(QString::fromUtf8(utf8));
}

void StubRelayServer::sendBinary(const QByteArray& bytes) {
    if (QWebSocket* socket = m_links.last().socket)
        socket->sendBinaryMessage(bytes);
}

void StubRelayServer::closeNewest(QWebSocketProtocol::CloseCode code) {
    if (QWebSocket* socket = m_links.last().socket)
        socket->close(code);
}
