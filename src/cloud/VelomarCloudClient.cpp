/*
 * Holds the account state (login flag, email, token, relay address, status text) as notified
 * properties, each changed only through a setter that emits when the value differs. Account
 * requests go through CloudAccountRequest with a completion; a success stores the token, logs in
 * and opens a link. There is one current CloudRelaySocket at a time, created in
 * connectWebSocket(); releaseSocket() detaches it, so only the current link's failure reaches
 * handleLinkFailure(), which schedules a reconnect after reconnectDelay. Snapshots are encoded one
 * at a time on the thread pool, and deliverSnapshot() sends each on the main thread and then
 * starts the next pending one.
 */
#include "cloud/VelomarCloudClient.h"

#include "cloud/CloudAccountRequest.h"
#include "cloud/CloudAddresses.h"
#include "cloud/CloudMessages.h"
#include "platform/Host.h"
#include "platform/unix/ConsoleOutput.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadPool>

#include <cstdio>

namespace {

const QString logPrefix = QStringLiteral("[VelomarCloudClient] ");

const QString loggedOutText = QStringLiteral("未登录");
const QString loggedInText = QStringLiteral("已登录: ");
const QString registeredText = QStringLiteral("注册成功并已登录: ");
const QString invalidLinkText = QStringLiteral("WebSocket 地址格式错误");
const QString connectingText = QStringLiteral("正在连接云中继...");
const QString connectedText = QStringLiteral("云端中继已连通 (远程控制就绪)");
const QString failedText = QStringLiteral("连接异常，5秒后自动重连...");
const QString disconnectedText = QStringLiteral("云端连接已断开");

// A peer's command in a log line: bounded and printable.
QString printable(const QString& text) {
    // Keeps at most 64 characters, with '?' for each non-printable one, and marks a cut with an
    // ellipsis: a 70-character action logs as its first 64 characters followed by "…".
    QString result;
    for (const QChar c : text.left(64))
        result.append(c.isPrint() ? c : QChar(u'?'));
    return text.size() > 64 ? result + QStringLiteral("…") : result;
}

} // namespace

VelomarCloudClient& VelomarCloudClient::shared() {
    // A QPointer, so if the instance has been deleted, the next call creates a new one instead of
    // returning a dangling reference.
    static QPointer<VelomarCloudClient> instance;
    if (!instance) {
        instance = new VelomarCloudClient();
        // Deleted with the application, while the event loop it needs still exists.
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

VelomarCloudClient::VelomarCloudClient() : VelomarCloudClient(Options{}) {}

VelomarCloudClient::VelomarCloudClient(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_settings(m_options.settingsPath.isEmpty() ? CloudSettings::defaultPath() : m_options.settingsPath),
      m_network(m_options.network), m_statusMessage(loggedOutText) {
    // Empty function options are filled in here, so later code calls m_options.log and
    // m_options.computerName without checking them.
    if (!m_options.log)
        m_options.log = &VelomarCloudClient::logToStandardOutput;
    if (!m_options.computerName)
        m_options.computerName = &Host::computerName;
    // m_ownNetwork holds a manager only when none was given; all requests use m_network either
    // way.
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(m_options.reconnectDelay);
    // The attempt is skipped if the user logged out while it was pending.
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (m_isLoggedIn)
            connectWebSocket();
    });

    // An empty stored relay address keeps the default address instead of replacing it with
    // nothing.
    if (const auto relayUrl = m_settings.string(CloudSettings::relayUrlKey); relayUrl && !relayUrl->isEmpty())
        m_relayServerUrl = *relayUrl;
    const auto email = m_settings.string(CloudSettings::emailKey);
    const auto token = m_settings.string(CloudSettings::tokenKey);
    // Email and token must both be non-empty strings; either one alone leaves the client logged
    // out with the logged-out status.
    if (email && token && !email->isEmpty() && !token->isEmpty()) {
        m_userEmail = *email;
        m_token = *token;
        m_isLoggedIn = true;
        m_statusMessage = loggedInText + m_userEmail;
    }
    // connectWebSocket() still opens no link when opensRelayLink is off.
    if (m_isLoggedIn)
        connectWebSocket();
}

VelomarCloudClient::~VelomarCloudClient() {
    // The link is a child and outlives this object's members for a moment: it must not call
    // back into them.
    if (m_socket)
        m_socket->disconnect(this);
    // Nobody awaits these answers any more; the network manager may outlive this client.
    for (const QPointer<QNetworkReply>& reply : std::as_const(m_requests)) {
        if (!reply)
            continue;
        // Detached before abort(), so no reply signal connected to this client reaches it while it
        // is being destroyed.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void VelomarCloudClient::setOnActionReceived(ActionHandler handler) {
    m_onActionReceived = std::move(handler);
}

// The address is applied even when saving it fails, so this session uses it; only the next start
// reads the old value or the default.
void VelomarCloudClient::saveRelayUrl(const QString& typed) {
    const QString url = CloudAddresses::normalizedRelayUrl(typed);
    setRelayServerUrl(url);
    if (!m_settings.setStrings({{CloudSettings::relayUrlKey, url}}))
        log(QStringLiteral("Could not save the relay address: ") + m_settings.lastError());
    // Logged in, the old link is closed and a new one is opened to the new address; logged out,
    // the address is used by the next account request.
    if (m_isLoggedIn) {
        disconnectWebSocket();
        connectWebSocket();
    }
}

void VelomarCloudClient::registerAccount(const QString& email, const QString& password,
                                         Completion completion) {
    authenticate(AccountOperation::registration, email, password, std::move(completion));
}

void VelomarCloudClient::login(const QString& email, const QString& password, Completion completion) {
    authenticate(AccountOperation::login, email, password, std::move(completion));
}

void VelomarCloudClient::authenticate(AccountOperation operation, const QString& email,
                                      const QString& password, Completion completion) {
    // The normalised address is what is sent, stored and passed to the completion, so two
    // spellings that differ only in case or spacing end as the same account.
    const QString normalized = CloudAddresses::normalizedEmail(email);
    const auto url = CloudAddresses::accountRequestUrl(
        m_relayServerUrl, operation == AccountOperation::registration ? QStringLiteral("/api/auth/register")
                                                                      : QStringLiteral("/api/auth/login"));
    // Without a request address nothing is counted or kept, so isConnecting never changes for this
    // call.
    if (!url) {
        if (completion)
            completion(CloudAccountResult::failure(CloudError::invalidAddress()));
        return;
    }

    // Drops entries for replies that are already deleted, so the list does not keep growing with
    // finished requests.
    m_requests.removeAll(nullptr);
    // Counted before the request starts, so isConnecting is true before any answer can arrive; the
    // callback takes it back first, on the error path and the success path alike.
    changeRequestsInFlight(+1);
    QNetworkReply* reply = CloudAccountRequest::post(
        *m_network, *url, CloudMessages::accountRequestBody(normalized, password), m_options.requestTimeout,
        this,
        [this, operation, normalized,
         completion = std::move(completion)](CloudAccountRequest::Outcome outcome) {
            changeRequestsInFlight(-1);
            // A transport error passes through unchanged; otherwise the body is parsed, so a
            // refusal carrying an "error" field also ends as a CloudError.
            std::variant<QString, CloudError> reply =
                std::holds_alternative<CloudError>(outcome)
                    ? std::variant<QString, CloudError>(std::get<CloudError>(outcome))
                    : CloudMessages::parseAccountReply(std::get<QByteArray>(outcome));
            if (const CloudError* error = std::get_if<CloudError>(&reply)) {
                if (completion)
                    completion(CloudAccountResult::failure(*error));
                return;
            }
            // The token is accepted before the completion runs, so the completion already sees the
            // client logged in with the new email; an empty token logs in but opens no link,
            // because connectWebSocket() requires a token.
            acceptToken(operation, normalized, std::get<QString>(reply));
            if (completion)
                completion(CloudAccountResult::success(normalized));
        });
    m_requests.append(reply);
}

void VelomarCloudClient::acceptToken(AccountOperation operation, const QString& email, const QString& token) {
    setUserEmail(email);
    setToken(token);
    setLoggedIn(true);
    // The in-memory state is set before the save, so a failed save still leaves this session
    // logged in; only the next start loses the login.
    if (!m_settings.setStrings({{CloudSettings::emailKey, email}, {CloudSettings::tokenKey, token}}))
        log(QStringLiteral("Could not save the login: ") + m_settings.lastError());
    setStatusMessage((operation == AccountOperation::registration ? registeredText : loggedInText) + email);
    connectWebSocket();
}

void VelomarCloudClient::logout() {
    // The link closes while m_isLoggedIn is still true, so the reconnect timer is stopped and the
    // disconnected status is set briefly before the logged-out text replaces it.
    disconnectWebSocket();
    if (!m_settings.remove({CloudSettings::emailKey, CloudSettings::tokenKey}))
        log(QStringLiteral("Could not remove the login from the settings: ") + m_settings.lastError());
    setLoggedIn(false);
    setUserEmail(QString());
    setToken(QString());
    setStatusMessage(loggedOutText);
}

void VelomarCloudClient::connectWebSocket() {
    if (!m_isLoggedIn || m_token.isEmpty() || !m_options.opensRelayLink)
        return;
    // Any existing link and pending reconnect go first, so at most one CloudRelaySocket is current
    // at a time.
    disconnectWebSocket();

    const auto url = CloudAddresses::relayLinkUrl(m_relayServerUrl, m_token,
                                                  m_options.computerName().value_or(fallbackComputerName));
    // A bad link address only sets a status and schedules no reconnect; it stays until the address
    // changes or a reconnect is asked for.
    if (!url) {
        setStatusMessage(invalidLinkText);
        return;
    }
    auto* socket = new CloudRelaySocket(m_options.link, this);
    connect(socket, &CloudRelaySocket::heard, this, &VelomarCloudClient::confirmLink);
    connect(socket, &CloudRelaySocket::textReceived, this, &VelomarCloudClient::handleIncoming);
    connect(socket, &CloudRelaySocket::failed, this, &VelomarCloudClient::handleLinkFailure);
    connect(socket, &CloudRelaySocket::replaced, this, &VelomarCloudClient::handleLinkReplaced);
    m_socket = socket;
    // A new link starts with an empty write queue, so it is not marked as lagging.
    m_linkBusy = false;
    m_linkAddress = url->toString(QUrl::RemoveQuery);
    setStatusMessage(connectingText);
    // A failure may be reported from inside open(); the status above must come first.
    socket->open(*url);
}

void VelomarCloudClient::disconnectWebSocket() {
    m_reconnectTimer.stop();
    releaseSocket();
    // The status changes only while logged in; logged out, the caller sets its own status.
    setWebSocketConnected(false);
    if (m_isLoggedIn)
        setStatusMessage(disconnectedText);
}

void VelomarCloudClient::reconnectWebSocket() {
    disconnectWebSocket();
    connectWebSocket();
}

void VelomarCloudClient::releaseSocket() {
    // A list waiting for the old link is dropped and not sent on the next one.
    m_pendingSnapshot.reset();
    if (!m_socket)
        return;
    // Detached first: a link this side closes never takes the failure path.
    m_socket->disconnect(this);
    m_socket->release();
    m_socket = nullptr;
}

void VelomarCloudClient::confirmLink() {
    // Connected to heard(), so the first pong or message confirms the link and later ones return
    // here at once; the handshake alone does not mark the link connected.
    if (m_isWebSocketConnected)
        return;
    setWebSocketConnected(true);
    setStatusMessage(connectedText);
    log(QStringLiteral("Relay link confirmed: ") + m_linkAddress);
}

void VelomarCloudClient::handleIncoming(const QString& text) {
    // Binary messages were checked as UTF-8 by the socket, so every text reaching here can be
    // re-encoded for the parser.
    const CloudMessages::RelayMessage message = CloudMessages::parseRelayMessage(text.toUtf8());
    if (std::holds_alternative<CloudMessages::HostConnected>(message)) {
        confirmLink();
        return;
    }
    if (const auto* command = std::get_if<CloudMessages::Command>(&message)) {
        log(QStringLiteral("Command from the relay: ") + printable(command->action) +
            (command->targetId ? QStringLiteral(" ") + printable(*command->targetId) : QString()));
        // Without a handler, a command is only logged.
        if (m_onActionReceived)
            m_onActionReceived(command->action, command->targetId);
    }
}

void VelomarCloudClient::handleLinkFailure(const QString& description) {
    log(QStringLiteral("WebSocket error: ") + description);
    // The failed socket is released before the reconnect is scheduled, so the timer later builds a
    // fresh CloudRelaySocket instead of reusing this one.
    releaseSocket();
    setWebSocketConnected(false);
    setStatusMessage(failedText);
    scheduleReconnect();
}

// Another copy of the program on this computer holds the link now. Taking it back would make
// the two take turns every 5 s; the user reconnects when this copy should serve.
void VelomarCloudClient::handleLinkReplaced() {
    log(QStringLiteral("The relay handed this computer's link to a newer connection of the same name; "
                       "not reconnecting"));
    // No reconnect is scheduled, unlike in handleLinkFailure().
    releaseSocket();
    setWebSocketConnected(false);
    setStatusMessage(disconnectedText);
}

void VelomarCloudClient::scheduleReconnect() {
    m_reconnectTimer.start();
}

void VelomarCloudClient::sendSnapshot(const QList<AIAgentApp>& agents) {
    // Returns before converting, so icons are not encoded for a link that is not confirmed.
    if (!m_isLoggedIn || !m_isWebSocketConnected || !m_socket)
        return;
    sendSnapshot(CompanionAgentList::fromAgents(agents, m_icons));
}

void VelomarCloudClient::sendSnapshot(const SharedCompanionAgentList& agents) {
    if (!m_isLoggedIn || !m_isWebSocketConnected || !m_socket || !agents)
        return;
    // A link that cannot keep up gets no new snapshot until it drains; the next refresh
    // sends a fresh one.
    if (m_socket->bytesToWrite() > CloudRelaySocket::maxUnsentBytes) {
        if (!m_linkBusy)
            log(QStringLiteral("The relay link is not keeping up: snapshots are skipped until it drains"));
        m_linkBusy = true;
        return;
    }
    // Replaces any list still waiting; three refreshes during one encoding leave only the third to
    // be encoded next.
    m_pendingSnapshot = agents;
    if (!m_encodingSnapshot)
        encodeNextSnapshot();
}

// One encoding at a time, newest list first: snapshots leave in order, and a list that was
// overtaken while waiting is never encoded.
void VelomarCloudClient::encodeNextSnapshot() {
    // Taking the list out empties the slot, so the same list is never encoded twice.
    SharedCompanionAgentList agents = std::exchange(m_pendingSnapshot, nullptr);
    if (!agents)
        return;
    m_encodingSnapshot = true;
    // The client may be destroyed while the pool thread runs; the queued call checks self before
    // touching it.
    QPointer<VelomarCloudClient> self(this);
    QThreadPool::globalInstance()->start([self, agents = std::move(agents)] {
        // Runs on a pool thread and reads only the shared list, never the client.
        const QByteArray json = agents->envelope(QStringLiteral("snapshot"));
        QString text = QString::fromUtf8(json);
        // The application object outlives the client, so it carries the hop back.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text = std::move(text), size = json.size()] {
                if (self)
                    self->deliverSnapshot(text, size);
            },
            Qt::QueuedConnection);
    });
}

void VelomarCloudClient::deliverSnapshot(const QString& text, qint64 utf8Size) {
    // The flag is cleared first and the next encoding starts on every path, even when the link
    // went away meanwhile, so a pending list is never left waiting.
    m_encodingSnapshot = false;
    // Empty text is not sent.
    if (m_isLoggedIn && m_isWebSocketConnected && m_socket && !text.isEmpty()) {
        switch (m_socket->sendText(text, utf8Size)) {
        case CloudRelaySocket::SendResult::sent:
            if (m_linkBusy)
                log(QStringLiteral("The relay link has drained: snapshots are sent again"));
            m_linkBusy = false;
            break;
        case CloudRelaySocket::SendResult::busy:
            if (!m_linkBusy)
                log(QStringLiteral(
                    "The relay link is not keeping up: snapshots are skipped until it drains"));
            m_linkBusy = true;
            break;
        case CloudRelaySocket::SendResult::failed:
            // Logged on every failed send, while busy is logged only when the lagging state
            // changes.
            log(QStringLiteral("Send snapshot error: ") + m_socket->errorString());
            break;
        }
    }
    encodeNextSnapshot();
}

void VelomarCloudClient::log(const QString& line) const {
    // The token opens the account to anyone who reads it: never in a log, whatever echoed it.
    m_options.log(logPrefix + CloudAddresses::withoutToken(line, m_token));
}

void VelomarCloudClient::logToStandardOutput(const QString& line) {
    writeConsoleLine(stdout, line.toUtf8());
}

// Each setter emits only when the value differs, so setting the same status twice sends no second
// signal.
void VelomarCloudClient::setLoggedIn(bool value) {
    if (m_isLoggedIn == value)
        return;
    m_isLoggedIn = value;
    emit isLoggedInChanged(value);
}

void VelomarCloudClient::setUserEmail(const QString& value) {
    if (m_userEmail == value)
        return;
    m_userEmail = value;
    emit userEmailChanged(value);
}

void VelomarCloudClient::setToken(const QString& value) {
    if (m_token == value)
        return;
    m_token = value;
    emit tokenChanged(value);
}

void VelomarCloudClient::setRelayServerUrl(const QString& value) {
    if (m_relayServerUrl == value)
        return;
    m_relayServerUrl = value;
    emit relayServerUrlChanged(value);
}

void VelomarCloudClient::setWebSocketConnected(bool value) {
    if (m_isWebSocketConnected == value)
        return;
    m_isWebSocketConnected = value;
    emit isWebSocketConnectedChanged(value);
}

void VelomarCloudClient::setStatusMessage(const QString& value) {
    if (m_statusMessage == value)
        return;
    m_statusMessage = value;
    emit statusMessageChanged(value);
}

void VelomarCloudClient::changeRequestsInFlight(int delta) {
    const bool was = isConnecting();
    m_requestsInFlight += delta;
    // Emits only when the count crosses zero: with two requests, going 0 to 1 emits true, 1 to 2
    // and 2 to 1 are silent, and 1 to 0 emits false.
    if (isConnecting() != was)
        emit isConnectingChanged(isConnecting());
}
