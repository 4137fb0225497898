#pragma once

#include "companion/CommandRateLimiter.h"
#include "companion/CompanionMessageFramer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

class QTcpSocket;

// One accepted companion client on the server's thread: sends it whole lines and hands over
// the commands it sends, within fixed bounds, so that a peer that floods or stops reading costs
// a bounded amount of memory and time and never holds up the others.
class CompanionClientConnection : public QObject {
    Q_OBJECT

public:
    // Longest inbound message (or line) kept while waiting for its end.
    static constexpr qsizetype maxLineLength = 64 * 1024;
    // Most bytes waiting to be sent before the client counts as stuck.
    static constexpr qsizetype maxUnsentBytes = 4 * 1024 * 1024;
    // Most bytes taken from the socket in one read.
    static constexpr qsizetype receiveSize = 64 * 1024;
    // Most commands handed over in any one second; the rest are dropped.
    static constexpr int maxCommandsPerSecond = 10;

    // Takes the socket over (it becomes a child of this object).
    explicit CompanionClientConnection(QTcpSocket* socket, QObject* parent = nullptr);

    // Queues the bytes for sending, unless the client already has too much waiting; then it is
    // closed instead.
    void send(const QByteArray& bytes);
    // Drops the connection at once; closed() follows.
    void close();

    QString peerDescription() const { return m_peerDescription; }
    // The client has sent at least one line or message, valid or not.
    bool hasReceivedLine() const { return m_framer.hasReceivedLine(); }
    // Milliseconds since the connection was accepted.
    qint64 connectedFor() const { return m_connected.elapsed(); }

signals:
    // A message that carried an action, within the client's rate.
    void commandReceived(const QString& action, const std::optional<QString>& targetId);
    // A command over the client's rate, dropped.
    void commandDropped();
    // Emitted once, when the peer closed, the connection failed or it was closed here.
    void closed();
    // A line worth logging about this connection (a bound was hit).
    void logLine(const QString& line);

private:
    void readAvailable();
    void handleMessage(const QByteArray& json);
    void finish();

    QTcpSocket* m_socket;
    CompanionMessageFramer m_framer{maxLineLength};
    CommandRateLimiter m_rate{maxCommandsPerSecond, std::chrono::seconds(1)};
    QElapsedTimer m_connected;
    QString m_peerDescription;
    bool m_closed = false;
};
