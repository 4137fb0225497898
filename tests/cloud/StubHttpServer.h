#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <optional>

class QTcpSocket;
class StubRelayServer;

// A one-answer HTTP server on 127.0.0.1 standing in for the relay's account endpoints: it
// records each request and gives every one the same answer, or closes the connection
// without answering.
class StubHttpServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };

    explicit StubHttpServer(QObject* parent = nullptr);
    ~StubHttpServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    // The answer to every request: status line and JSON body (any bytes).
    void answer(int status, QByteArray body);
    // Every request is read whole, then its connection is closed without a word.
    void closeWithoutAnswer();
    // Requests are read whole and then left unanswered, the connection open.
    void neverAnswer();

    // WebSocket upgrade requests go to this relay, as the real service serves both on one port.
    void forwardUpgradesTo(StubRelayServer* relay) { m_relay = relay; }

    const QList<Request>& requests() const { return m_requests; }

private:
    enum class Mode { answer, close, silent };

    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    Mode m_mode = Mode::answer;
    int m_status = 200;
    QByteArray m_body = "{}";
    QList<Request> m_requests;
    StubRelayServer* m_relay = nullptr;
};
