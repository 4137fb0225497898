#pragma once

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <atomic>

class QTcpSocket;

// An HTTP server on the loopback address standing where the relay's status endpoint would be.
// It answers every request with the status set (which may change from any thread), or
// accepts and never answers (status 0), or answers bytes that are not HTTP (status -1).
class StubStatusServer : public QObject {
    Q_OBJECT

public:
    static constexpr int silent = 0;
    static constexpr int notHttp = -1;

    explicit StubStatusServer(int status);

    quint16 port() const { return m_server.serverPort(); }
    void setStatus(int status) { m_status = status; }
    // The request line of each request received, in order.
    QByteArrayList requestLines() const { return m_requestLines; }

    // A loopback port nothing listens on (one that was free a moment ago).
    static quint16 closedPort();

private:
    void answer(QTcpSocket* socket);

    QTcpServer m_server;
    std::atomic<int> m_status;
    QByteArrayList m_requestLines;
    QHash<QTcpSocket*, QByteArray> m_received;
};
