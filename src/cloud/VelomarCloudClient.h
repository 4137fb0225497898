#pragma once

#include "cloud/CloudError.h"
#include "cloud/CloudRelaySocket.h"
#include "cloud/CloudSettings.h"
#include "companion/AgentIconEncoder.h"
#include "companion/CompanionAgentList.h"
#include "model/AIAgentApp.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The host's client for the cloud relay service: the account (register, log in, log out, the
// relay address, all kept in the settings) and, while logged in, one WebSocket link with the
// role "host" that carries a snapshot of the agents after every refresh and brings the
// companion's commands back.
//
// Lives on the main thread; its published values change only there, and the command handler
// is called there.
class VelomarCloudClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)
    Q_PROPERTY(QString token READ token NOTIFY tokenChanged)
    Q_PROPERTY(QString relayServerUrl READ relayServerUrl NOTIFY relayServerUrlChanged)
    Q_PROPERTY(bool isWebSocketConnected READ isWebSocketConnected NOTIFY isWebSocketConnectedChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)

public:
    using ActionHandler = std::function<void(const QString& action, const std::optional<QString>& targetId)>;
    using Logger = std::function<void(const QString& line)>;
    using Completion = std::function<void(const CloudAccountResult& result)>;

    // The local relay the supervisor keeps running.
    static inline const QString defaultRelayServerUrl = QStringLiteral("http://127.0.0.1:8765");
    static inline const QString fallbackComputerName = QStringLiteral("Mac");

    struct Options {
        // The settings file; CloudSettings::defaultPath() when empty.
        QString settingsPath;
        // Carries the account requests; the client makes its own when null. Not owned.
        QNetworkAccessManager* network = nullptr;
        // Receives every log line, prefix included; standard output when empty.
        Logger log;
        // The name the relay shows for this computer; the host's name when empty.
        std::function<std::optional<QString>()> computerName;
        std::chrono::milliseconds requestTimeout{60000};
        // After a failed link, the next attempt waits this long (no back-off: peers expect it).
        std::chrono::milliseconds reconnectDelay{5000};
        CloudRelaySocket::Timings link;
        // Off for the command line's account commands: the login is restored and stored as
        // usual, but no link is opened.
        bool opensRelayLink = true;
    };

    // The process-wide client, created on first use (on the main thread) with the default
    // options; it restores a saved login and opens the link at once. It is deleted with the
    // application object.
    static VelomarCloudClient& shared();

    // Restores the saved relay address and login; opens the link when logged in.
    VelomarCloudClient();
    explicit VelomarCloudClient(Options options, QObject* parent = nullptr);
    ~VelomarCloudClient() override;

    bool isLoggedIn() const { return m_isLoggedIn; }
    const QString& userEmail() const { return m_userEmail; }
    const QString& token() const { return m_token; }
    const QString& relayServerUrl() const { return m_relayServerUrl; }
    bool isWebSocketConnected() const { return m_isWebSocketConnected; }
    const QString& statusMessage() const { return m_statusMessage; }
    // A register or login request is in flight.
    bool isConnecting() const { return m_requestsInFlight > 0; }
    const QString& settingsPath() const { return m_settings.path(); }

    // Where the companion's commands go.
    void setOnActionReceived(ActionHandler handler);

    // Stores the address as typed, trimmed, with "http://" in front unless it has a scheme;
    // reopens the link when logged in.
    void saveRelayUrl(const QString& typed);
    // Register or log in with the address (trimmed, lower-cased) and the password as typed.
    // The completion gets the normalised address or the error; it runs at once when no
    // request address can be formed, else when the answer is in.
    void registerAccount(const QString& email, const QString& password, Completion completion);
    void login(const QString& email, const QString& password, Completion completion);
    // Closes the link and forgets the address and token (the relay address stays).
    void logout();

    // Opens the link (replacing the current one) when logged in with a token.
    void connectWebSocket();
    // Closes the link and cancels a pending reconnect.
    void disconnectWebSocket();
    void reconnectWebSocket();
    // Sends the agents as one "snapshot" text message while the link is confirmed. The JSON
    // is built off the main thread; a list shared with the LAN server is encoded only once.
    void sendSnapshot(const QList<AIAgentApp>& agents);
    void sendSnapshot(const SharedCompanionAgentList& agents);

    // One line on standard output, flushed.
    static void logToStandardOutput(const QString& line);

signals:
    void isLoggedInChanged(bool isLoggedIn);
    void userEmailChanged(const QString& userEmail);
    void tokenChanged(const QString& token);
    void relayServerUrlChanged(const QString& relayServerUrl);
    void isWebSocketConnectedChanged(bool isWebSocketConnected);
    void statusMessageChanged(const QString& statusMessage);
    void isConnectingChanged(bool isConnecting);

private:
    enum class AccountOperation { registration, login };

    void authenticate(AccountOperation operation, const QString& email, const QString& password,
                      Completion completion);
    void acceptToken(AccountOperation operation, const QString& email, const QString& token);
    void confirmLink();
    void handleIncoming(const QString& text);
    void handleLinkFailure(const QString& description);
    void handleLinkReplaced();
    void releaseSocket();
    void scheduleReconnect();
    void encodeNextSnapshot();
    void deliverSnapshot(const QString& text, qint64 utf8Size);
    void log(const QString& line) const;

    void setLoggedIn(bool value);
    void setUserEmail(const QString& value);
    void setToken(const QString& value);
    void setRelayServerUrl(const QString& value);
    void setWebSocketConnected(bool value);
    void setStatusMessage(const QString& value);
    void changeRequestsInFlight(int delta);

    Options m_options;
    CloudSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager* m_network;
    AgentIconEncoder m_icons; // for lists given as records
    QList<QPointer<QNetworkReply>> m_requests;
    ActionHandler m_onActionReceived;

    bool m_isLoggedIn = false;
    QString m_userEmail;
    QString m_token;
    QString m_relayServerUrl = defaultRelayServerUrl;
    bool m_isWebSocketConnected = false;
    QString m_statusMessage;
    int m_requestsInFlight = 0;

    CloudRelaySocket* m_socket = nullptr; // the current link; a child of this client
    QString m_linkAddress;                // its address without the query (which holds the token)
    QTimer m_reconnectTimer;
    SharedCompanionAgentList m_pendingSnapshot; // the newest list waiting to be encoded
    bool m_encodingSnapshot = false;
    bool m_linkBusy = false; // snapshots are being skipped until the link drains
};
