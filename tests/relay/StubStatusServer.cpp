/*
 * Runs a loopback TCP listener that buffers each connection's bytes until a blank line ends the
 * headers. It then records the request line and sends a reply chosen by the current status.
 */
#include "StubStatusServer.h"

#include <QTcpSocket>

StubStatusServer::StubStatusServer(int status) : m_status(status) {
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

void StubStatusServer::answer(QTcpSocket* socket) {
    // Headers can arrive over several readyRead calls, so bytes build up per socket.
    QByteArray& received = m_received[socket];
    received += socket->readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    m_requestLines += received.left(received.indexOf("\r\n"));
    received.remove(0, end + 4);
    // The status is read once, so a change from another thread cannot split one reply.
    const int status = m_status;
    if (status == silent)
        return;
    if (status == notHttp) {
        socket->write("hello there\n");
    } else {
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " Stub\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                      "Location: /elsewhere\r\nConnection: close\r\n\r\n{}");
    }
    socket->disconnectFromHost();
}

// The probe closes when it goes out of scope, which frees the port again.
quint16 StubStatusServer::closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
