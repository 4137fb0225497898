#pragma once

#include "companion/CompanionLineFramer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

// One accepted companion client on the server's thread: sends it whole lines and hands over
// the lines it sends, within fixed bounds, so that a peer that floods or stops reading costs
// a bounded amount of memory and never holds up the others.
class CompanionClientConnection : public QObject {
    Q_OBJECT

public:
    // Longest inbound line kept while waiting for its line feed.
    static constexpr qsizetype maxLineLength = 64 * 1024;
    // Most bytes waiting to be sent before the client counts as stuck.
    static constexpr qsizetype maxUnsentBytes = 4 * 1024 * 1024;
    // Most bytes taken from the socket in one read.
    static constexpr qsizetype receiveSize = 64 * 1024;

    // Takes the socket over (it becomes a child of this object).
    explicit CompanionClientConnection(QTcpSocket* socket, QObject* parent = nullptr);

    // Queues the bytes for sending, unless the client already has too much waiting; then it is
    // closed instead.
    void send(const QByteArray& bytes);
    // Drops the connection at once; closed() follows.
    void close();

    QString peerDescription() const { return m_peerDescription; }

signals:
    // One complete, non-empty line, without its line feed.
    void lineReceived(const QByteArray& line);
    // Emitted once, when the peer closed, the connection failed or it was closed here.
    void closed();
    // A line worth logging about this connection (a bound was hit).
    void logLine(const QString& line);

private:
    void readAvailable();
    void finish();

    QTcpSocket* m_socket;
    CompanionLineFramer m_framer{maxLineLength};
    QString m_peerDescription;
    bool m_closed = false;
};
