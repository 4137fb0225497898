/*
 * Wraps one QWebSocket attempt with three timers: a single-shot handshake deadline started by
 * open(), a repeating ping started once connected, and a single-shot silence timer restarted by
 * every pong or message. Every end goes through fail(), closed() or release(), and each of them
 * sets m_done, so the owner hears at most one of failed() or replaced() and nothing after
 * release(). release() detaches the socket from this object, closes or aborts it, and then deletes
 * the object either on disconnect or after the close grace.
 */
#include "cloud/CloudRelaySocket.h"

#include "cloud/CloudMessages.h"

namespace {

// A peer's close reason in a log line: printable, and as short as the protocol allows.
QString printable(const QString& text) {
    // Keeps at most 123 characters, the reason length a close frame leaves room for, and turns
    // each non-printable character into '?' so a peer's reason cannot put control characters into
    // a log line.
    QString result;
    for (const QChar c : text.left(123))
        result.append(c.isPrint() ? c : QChar(u'?'));
    return result;
}

} // namespace

CloudRelaySocket::CloudRelaySocket(const Timings& timings, QObject* parent)
    : QObject(parent), m_timings(timings) {
    // Both limits use the same bound, so neither a single frame nor a message assembled from
    // fragments can go past 1 MiB.
    m_socket.setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    m_socket.setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes);

    m_handshakeTimer.setSingleShot(true);
    m_handshakeTimer.setInterval(m_timings.handshakeTimeout);
    // Fires only if connected does not stop it first; with the default 60000 ms the text reads
    // "within 60 s".
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("no WebSocket handshake with the relay within %1 s")
                 .arg(m_timings.handshakeTimeout.count() / 1000.0));
    });
    m_pingTimer.setInterval(m_timings.pingInterval);
    // Pings go out only after connected starts this timer; each pong restarts the silence timer
    // through handleHeard().
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { m_socket.ping(); });
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setInterval(m_timings.silenceLimit);
    // With the defaults, a ping every 30 s against a 75 s limit, at least two pings go out in each
    // silence window before the link counts as dead.
    connect(&m_silenceTimer, &QTimer::timeout, this, [this] {
        fail(
            QStringLiteral("no answer from the relay for %1 s").arg(m_timings.silenceLimit.count() / 1000.0));
    });

    // The handshake deadline gives way to the liveness checks, and the immediate ping brings a
    // first pong without waiting a full interval; opened() comes last, when the timers are already
    // running.
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_handshakeTimer.stop();
        m_silenceTimer.start();
        m_pingTimer.start();
        m_socket.ping();
        emit opened();
    });
    connect(&m_socket, &QWebSocket::pong, this, &CloudRelaySocket::handleHeard);
    // After fail() has reported an end, later messages are dropped so nothing reaches the owner
    // past failed().
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (m_done)
            return;
        handleHeard();
        emit textReceived(text);
    });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &CloudRelaySocket::handleBinary);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this] { fail(m_socket.errorString()); });
    // A close begun by the relay, or by Qt on a message over the limit, shows first here.
    connect(&m_socket, &QWebSocket::aboutToClose, this, &CloudRelaySocket::closed);
    // Both aboutToClose and disconnected lead to closed(); whichever comes first reports, and the
    // second finds m_done set.
    connect(&m_socket, &QWebSocket::disconnected, this, &CloudRelaySocket::closed);
}

CloudRelaySocket::~CloudRelaySocket() {
    // The WebSocket goes last and reports its close as it goes; nobody is listening by then.
    m_done = true;
    m_socket.disconnect(this);
}

// The deadline starts before open(), so an error reported from inside open() finds it running and
// fail() stops it.
void CloudRelaySocket::open(const QUrl& url) {
    m_handshakeTimer.start();
    m_socket.open(url);
}

// busy is checked before sending so a large backlog does not grow; failed compares the byte count
// the socket reports with utf8Size, which must be the UTF-8 length of text, not its QString
// length.
CloudRelaySocket::SendResult CloudRelaySocket::sendText(const QString& text, qint64 utf8Size) {
    if (m_socket.bytesToWrite() > maxUnsentBytes)
        return SendResult::busy;
    return m_socket.sendTextMessage(text) == utf8Size ? SendResult::sent : SendResult::failed;
}

// m_done and the detach come before the close, so the close this side starts never reaches fail()
// or replaced(); a connected socket gets a normal close handshake, and any other state is aborted
// at once.
void CloudRelaySocket::release() {
    m_done = true;
    stopTimers();
    m_socket.disconnect(this);
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.close(QWebSocketProtocol::CloseCodeNormal);
    else
        m_socket.abort();
    // When the socket is already unconnected, deletion is scheduled now; otherwise it waits for
    // disconnected, with closeGrace (2000 ms by default) as the upper bound for a peer that never
    // answers the close.
    if (m_socket.state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    connect(&m_socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(m_timings.closeGrace, this, &QObject::deleteLater);
}

void CloudRelaySocket::handleBinary(const QByteArray& bytes) {
    if (m_done)
        return;
    // Any binary message counts as a sign of life, even one whose bytes are not UTF-8 and are
    // dropped.
    handleHeard();
    // Binary messages count when they hold UTF-8 text; anything else is dropped.
    if (auto text = CloudMessages::strictUtf8(bytes))
        emit textReceived(*text);
}

void CloudRelaySocket::handleHeard() {
    if (m_done)
        return;
    // Restarting the single-shot timer moves its deadline to a full silence limit from now.
    m_silenceTimer.start();
    emit heard();
}

void CloudRelaySocket::fail(const QString& description) {
    if (m_done)
        return;
    m_done = true;
    stopTimers();
    emit failed(description);
}

void CloudRelaySocket::closed() {
    // Only a first close carrying the relay's code 4000 becomes replaced(); any other code goes to
    // fail(), and a call after the end was already reported also goes there, where it does nothing
    // because m_done is set.
    if (m_done || m_socket.closeCode() != replacedCloseCode) {
        fail(closeDescription());
        return;
    }
    m_done = true;
    stopTimers();
    emit replaced();
}

QString CloudRelaySocket::closeDescription() const {
    QString text = QStringLiteral("connection closed (code %1)").arg(static_cast<int>(m_socket.closeCode()));
    // Uses the socket's error string when the peer gave no reason; for example, code 1000 with the
    // reason "bye" gives "connection closed (code 1000): bye".
    const QString reason = m_socket.closeReason().isEmpty() ? m_socket.errorString() : m_socket.closeReason();
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + printable(reason);
    return text;
}

void CloudRelaySocket::stopTimers() {
    m_handshakeTimer.stop();
    m_pingTimer.stop();
    m_silenceTimer.stop();
}
