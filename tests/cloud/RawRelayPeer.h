#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A relay written out by hand on a plain loopback TCP server, for what a well-behaved
// WebSocket server never does: it can leave the handshake unanswered, it never answers a
// ping, and it can stop reading. It takes one host link at a time, records the messages and
// pings the host sends, and writes text frames of its own when told.
class RawRelayPeer : public QObject {
    Q_OBJECT

public:
    explicit RawRelayPeer(bool answersHandshake, QObject* parent = nullptr);
    ~RawRelayPeer() override;

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    int connectionCount() const { return m_connectionCount; }
    bool handshakeDone() const { return m_handshakeDone; }
    // Whole messages of the current link (continuation frames joined), text or binary.
    const QList<QByteArray>& messages() const { return m_messages; }
    int pingCount() const { return m_pingCount; }

    void sendText(const QByteArray& utf8);
    // While off, nothing more is read from the link: the host's writes back up.
    void setReading(bool reading);

private:
    void readAvailable();
    void parseFrames();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    bool m_answersHandshake;
    bool m_handshakeDone = false;
    bool m_reading = true;
    int m_connectionCount = 0;
    QByteArray m_buffer;
    QByteArray m_partial;
    QList<QByteArray> m_messages;
    int m_pingCount = 0;
};
