/*
 * Plays a WebSocket relay by hand on a loopback TCP port, so a test can drive the cases a real
 * WebSocket server hides. A new connection replaces the previous one and resets all per-link
 * state. Incoming bytes pile up in m_buffer: readAvailable first waits for the HTTP upgrade head
 * and answers it if allowed, then parseFrames peels whole client frames off the front. Turning
 * reading off caps Qt's read buffer, so unread data stays in the kernel and the host's writes back
 * up.
 */
#include "RawRelayPeer.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

// Sec-WebSocket-Accept value: SHA-1 of the client's key joined with the protocol's fixed GUID,
// encoded in Base64.
QByteArray acceptKey(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

} // namespace

RawRelayPeer::RawRelayPeer(bool answersHandshake, QObject* parent)
    : QObject(parent), m_answersHandshake(answersHandshake) {
    // Port 0 lets the system pick a free port; port() reports it.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connectionCount;
            // Only one link is served at a time, so an older link is cut off hard.
            if (m_socket)
                m_socket->abort();
            socket->setParent(this);
            m_socket = socket;
            m_buffer.clear();
            m_partial.clear();
            m_messages.clear();
            m_pingCount = 0;
            m_handshakeDone = false;
            // A 1024-byte cap keeps Qt from draining the kernel buffer while reading is off.
            if (!m_reading)
                socket->setReadBufferSize(1024);
            connect(socket, &QTcpSocket::readyRead, this, &RawRelayPeer::readAvailable);
        }
    });
}

// Disconnecting first keeps the socket's last signals from reaching a half-destroyed peer.
RawRelayPeer::~RawRelayPeer() {
    if (m_socket) {
        m_socket->disconnect(this);
        delete m_socket;
    }
}

QString RawRelayPeer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void RawRelayPeer::sendText(const QByteArray& utf8) {
    if (!m_socket)
        return;
    // 0x81 is FIN plus the text opcode; server frames go unmasked.
    QByteArray frame(1, char(0x81));
    // A 200-byte payload, for example, gets the marker 126 and then the two bytes 0x00 0xC8.
    if (utf8.size() < 126) {
        frame.append(char(utf8.size()));
    } else if (utf8.size() <= 0xFFFF) {
        frame.append(char(126));
        const quint16 length = qToBigEndian<quint16>(static_cast<quint16>(utf8.size()));
        frame.append(reinterpret_cast<const char*>(&length), 2);
    } else {
        frame.append(char(127));
        const quint64 length = qToBigEndian<quint64>(static_cast<quint64>(utf8.size()));
        frame.append(reinterpret_cast<const char*>(&length), 8);
    }
    m_socket->write(frame + utf8);
}

void RawRelayPeer::setReading(bool reading) {
    m_reading = reading;
    if (!m_socket)
        return;
    // Size 0 means an unlimited buffer. Switching reading on also drains whatever queued while it
    // was off.
    m_socket->setReadBufferSize(reading ? 0 : 1024);
    if (reading)
        readAvailable();
}

void RawRelayPeer::readAvailable() {
    if (!m_socket || !m_reading)
        return;
    m_buffer += m_socket->readAll();
    if (!m_handshakeDone) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        // A peer that never answers still collects bytes but never reaches frame parsing.
        if (end < 0 || !m_answersHandshake)
            return;
        QByteArray key;
        for (const QByteArray& line : m_buffer.left(end).split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        }
        // The head and its blank line (4 bytes) are dropped, so any frame bytes sent right after
        // the head stay for parseFrames.
        m_buffer.remove(0, end + 4);
        m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        acceptKey(key) + "\r\n\r\n");
        m_handshakeDone = true;
    }
    parseFrames();
}

// Client frames: FIN and opcode, the mask bit and length (7, 16 or 64 bits), the mask, the
// masked payload.
void RawRelayPeer::parseFrames() {
    // Each pass consumes one whole frame and returns as soon as the buffer holds only part of one.
    // For example, a masked 5-byte text frame has the header 0x81 0x85 and then 4 mask bytes, so
    // offset is 6 and the frame takes 11 bytes.
    for (;;) {
        if (m_buffer.size() < 2)
            return;
        const auto* bytes = reinterpret_cast<const uchar*>(m_buffer.constData());
        const bool fin = bytes[0] & 0x80;
        const int opcode = bytes[0] & 0x0F;
        const bool masked = bytes[1] & 0x80;
        quint64 length = bytes[1] & 0x7F;
        qsizetype offset = 2;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return;
            length = qFromBigEndian<quint16>(bytes + 2);
            offset = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10)
                return;
            length = qFromBigEndian<quint64>(bytes + 2);
            offset = 10;
        }
        const qsizetype maskOffset = offset;
        if (masked)
            offset += 4;
        if (static_cast<quint64>(m_buffer.size()) < offset + length)
            return;
        QByteArray payload = m_buffer.mid(offset, static_cast<qsizetype>(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ m_buffer[maskOffset + (i % 4)]);
        }
        m_buffer.remove(0, offset + static_cast<qsizetype>(length));

        // Pings are counted and never answered. Close and pong frames are dropped, and
        // continuation frames (opcode 0) join the pending message until FIN.
        if (opcode == 0x9) {
            ++m_pingCount;
        } else if (opcode == 0x1 || opcode == 0x2 || opcode == 0x0) {
            m_partial += payload;
            if (fin)
                m_messages.append(std::exchange(m_partial, {}));
        }
    }
}
