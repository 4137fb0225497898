/*
 * A minimal HTTP/1.1 server on loopback that records every request and replies according to the
 * mode set by answer, closeWithoutAnswer or neverAnswer. Each connection keeps its own byte buffer
 * in serve and is parsed once its head and Content-Length body are complete. If a relay is set, a
 * connection whose first request head is a WebSocket upgrade is handed over untouched.
 */
#include "StubHttpServer.h"

#include "StubRelayServer.h"

#include <QTcpSocket>

StubHttpServer::StubHttpServer(QObject* parent) : QObject(parent) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

// Sockets from nextPendingConnection are children of the QTcpServer, which is why they are found
// there.
StubHttpServer::~StubHttpServer() {
    // Connections still open end here, before the members their handlers use.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
        delete socket;
    }
}

QString StubHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void StubHttpServer::answer(int status, QByteArray body) {
    m_mode = Mode::answer;
    m_status = status;
    m_body = std::move(body);
}

void StubHttpServer::closeWithoutAnswer() {
    m_mode = Mode::close;
}

void StubHttpServer::neverAnswer() {
    m_mode = Mode::silent;
}

void StubHttpServer::serve(QTcpSocket* socket) {
    // The shared buffer lives as long as the readyRead lambda that holds it, giving one buffer per
    // connection.
    connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        // The upgrade check runs only before any bytes have been consumed from this connection.
        if (m_relay && buffer->isEmpty()) {
            // Nothing is taken from the socket until its request head is whole, so the relay
            // can read an upgrade request from its start.
            const QByteArray head = socket->peek(64 * 1024);
            // Returning leaves the bytes in the socket; the next readyRead peeks again with more
            // data.
            if (!head.contains("\r\n\r\n"))
                return;
            if (head.toLower().contains("upgrade: websocket")) {
                // From here on this server no longer handles the socket, and the relay reads it
                // from the first byte.
                socket->disconnect(this);
                m_relay->adopt(socket);
                return;
            }
        }
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        // A request line such as "POST /api/auth/login HTTP/1.1" splits into method and path.
        // Lines were split on '\n', so trimming removes the '\r'.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or starting with one, are skipped.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // Without a Content-Length header the body is taken as empty.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer->size() < headerEnd + 4 + length)
            return;
        request.body = buffer->mid(headerEnd + 4, length);
        // Clearing lets a further request on the same connection be parsed from scratch.
        buffer->clear();
        m_requests.append(request);

        switch (m_mode) {
        case Mode::answer:
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) +
                          " Stub\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
            socket->disconnectFromHost();
            break;
        case Mode::close:
            socket->abort();
            socket->deleteLater();
            break;
        case Mode::silent:
            break;
        }
    });
}
