#include "companion/CompanionClientConnection.h"

#include "companion/CompanionMessage.h"

#include <QTcpSocket>

#include <chrono>

CompanionClientConnection::CompanionClientConnection(QTcpSocket* socket, QObject* parent)
    : QObject(parent), m_socket(socket) {
    m_connected.start();
    m_socket->setParent(this);
    m_peerDescription =
        QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort());
    // Qt stops taking bytes from the kernel once this much is unread, so the socket's own
    // buffer stays bounded too.
    m_socket->setReadBufferSize(receiveSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &CompanionClientConnection::readAvailable);
    // A peer's last messages may arrive together with its end of stream: read them first. An
    // unfinished message left then can never be completed.
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_closed)
            return;
        readAvailable();
        finish();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            finish();
    });
}

void CompanionClientConnection::send(const QByteArray& bytes) {
    if (m_closed)
        return;
    if (m_socket->bytesToWrite() + bytes.size() > maxUnsentBytes) {
        emit logLine(QStringLiteral("Closing companion client %1: it stopped reading (over %2 bytes unsent)")
                         .arg(m_peerDescription)
                         .arg(maxUnsentBytes));
        close();
        return;
    }
    // Send failures surface as errorOccurred and close the connection.
    m_socket->write(bytes);
}

void CompanionClientConnection::close() {
    if (m_closed)
        return;
    // Marked first: the abort below reports a disconnection, which must not read on.
    m_closed = true;
    m_socket->abort();
    emit closed();
}

void CompanionClientConnection::readAvailable() {
    while (!m_closed && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(receiveSize);
        if (chunk.isEmpty())
            break;
        const auto messages = m_framer.append(chunk);
        if (!messages) {
            emit logLine(QStringLiteral("Closing companion client %1: a line exceeded %2 bytes")
                             .arg(m_peerDescription)
                             .arg(maxLineLength));
            close();
            return;
        }
        for (const QByteArray& message : *messages) {
            handleMessage(message);
            if (m_closed)
                return;
        }
    }
}

void CompanionClientConnection::handleMessage(const QByteArray& json) {
    // Whatever fails to decode as a whole envelope is dropped without a word.
    const std::optional<CompanionMessage> message = decodeCompanionMessage(json);
    if (!message || !message->action)
        return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    if (m_rate.admit(now))
        emit commandReceived(*message->action, message->targetId);
    else
        emit commandDropped();
}

void CompanionClientConnection::finish() {
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}
