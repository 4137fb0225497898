#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <nlohmann/json_fwd.hpp>

// A companion peer on a real loopback socket: collects every line the server sends and
// writes whatever a test gives it.
class CompanionTestClient : public QObject {
    Q_OBJECT

public:
    explicit CompanionTestClient(quint16 port, QObject* parent = nullptr);

    // Waits (with a timeout) for the connection; false as soon as it failed (refused, say).
    bool waitForConnected();
    // Waits (with a timeout) until at least `count` lines arrived.
    bool waitForLines(qsizetype count);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    const QList<QByteArray>& lines() const { return m_lines; }
    // Line `index` parsed as JSON (a discarded value when it is no JSON).
    nlohmann::json message(qsizetype index) const;

    void send(const QByteArray& bytes);
    void close() { m_socket.disconnectFromHost(); }
    QTcpSocket& socket() { return m_socket; }

private:
    void readLines();

    QTcpSocket m_socket;
    bool m_failed = false; // the connection attempt (or the connection) ended in an error
    QByteArray m_pending;
    QList<QByteArray> m_lines;
};

// A command line as a companion app sends it, with its line feed.
QByteArray commandLine(const char* action, const char* targetId = nullptr);
