#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>

// One attempt at the relay link: a WebSocket with the bounds and liveness checks the link
// needs. Qt's WebSocket has no connect timeout and a dead peer can keep a TCP connection
// open for hours, so the handshake is given a deadline, and once it is done the relay is
// pinged regularly and a link that stays silent too long counts as failed.
//
// The socket reports its end once, through failed(). After release() it reports nothing
// more: the owner's own closes never look like failures. It deletes itself once released
// and closed.
class CloudRelaySocket : public QObject {
    Q_OBJECT

public:
    struct Timings {
        std::chrono::milliseconds handshakeTimeout{60000};
        std::chrono::milliseconds pingInterval{30000};
        // Without a pong or a message for this long, the link is dead.
        std::chrono::milliseconds silenceLimit{75000};
        // How long a released socket may take to finish its closing handshake.
        std::chrono::milliseconds closeGrace{2000};
    };

    static constexpr qint64 maxIncomingMessageBytes = 1024 * 1024;
    // The relay's close code for a link it replaced with a newer one of the same computer.
    static constexpr int replacedCloseCode = 4000;
    // Above this many bytes waiting to be written, sendText() declines.
    static constexpr qint64 maxUnsentBytes = 1024 * 1024;

    explicit CloudRelaySocket(const Timings& timings, QObject* parent = nullptr);
    ~CloudRelaySocket() override;

    void open(const QUrl& url);

    enum class SendResult { sent, busy, failed };
    // One text message. `busy` while more than maxUnsentBytes wait to be written; `failed`
    // when the socket took less than the whole message (errorString() says why).
    SendResult sendText(const QString& text, qint64 utf8Size);
    qint64 bytesToWrite() const { return m_socket.bytesToWrite(); }
    QString errorString() const { return m_socket.errorString(); }

    // Closes the link with code 1000 (normal closure) unless it is already closed; nothing is
    // reported from here on.
    void release();

signals:
    // The WebSocket handshake is done.
    void opened();
    // A pong or a message arrived: the relay is there.
    void heard();
    // A text message, or a binary one holding valid UTF-8.
    void textReceived(const QString& text);
    // The link ended without release(); reported once, as one of these two.
    void failed(const QString& description);
    // The relay closed the link because another link of this computer (same account and
    // name) replaced it: another copy of the program runs, and reconnecting would only take
    // the link from it, which would take it back.
    void replaced();

private:
    void handleBinary(const QByteArray& bytes);
    void handleHeard();
    void fail(const QString& description);
    void closed();
    QString closeDescription() const;
    void stopTimers();

    Timings m_timings;
    QWebSocket m_socket;
    QTimer m_handshakeTimer;
    QTimer m_pingTimer;
    QTimer m_silenceTimer;
    bool m_done = false;
};
