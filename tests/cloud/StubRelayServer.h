#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

// A relay standing in for the real one on 127.0.0.1: a Qt WebSocket server that records each
// host link (its upgrade address, when it came, every message it sent, whether it ended) and
// lets a test speak to the newest link or close it.
class StubRelayServer : public QObject {
    Q_OBJECT

public:
    struct Message {
        QByteArray data;
        bool isText = true;
    };
    struct Link {
        QUrl requestUrl;
        qint64 connectedAtMs = 0; // on the server's clock
        QList<Message> messages;
        bool disconnected = false;
        QPointer<QWebSocket> socket;
    };

    explicit StubRelayServer(QObject* parent = nullptr);
    ~StubRelayServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    const QList<Link>& links() const { return m_links; }
    const Link& newest() const { return m_links.last(); }

    // Sends to the newest link.
    void sendText(const QByteArray& utf8);
    void sendBinary(const QByteArray& bytes);
    // Closes the newest link from the relay's side.
    void closeNewest(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);
    // Serves a connection accepted elsewhere whose first bytes are an upgrade request.
    void adopt(QTcpSocket* socket) { m_server.handleConnection(socket); }

private:
    QWebSocketServer m_server;
    QElapsedTimer m_clock;
    QList<Link> m_links;
};
