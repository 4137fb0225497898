#pragma once

#include "platform/ServiceAdvertiser.h"

#include <QByteArray>
#include <QString>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <optional>

// DNS-SD through avahi-daemon, reached with the Avahi client library over the system bus.
//
// Avahi runs its own event loop on a helper thread (avahi_threaded_poll); every Avahi callback
// runs there with the loop's lock held, and the public calls take that lock. When the system
// bus or the daemon is missing the advertiser logs one line and keeps trying: the client
// library waits for the daemon itself, and a missing bus is retried every few seconds.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    explicit AvahiServiceAdvertiser(Logger log);
    ~AvahiServiceAdvertiser() override;
    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void advertise(const QString& name, const QString& type, quint16 port) override;
    void withdraw() override;

private:
    struct Service {
        QByteArray name;
        QByteArray type;
        quint16 port = 0;
        bool operator==(const Service&) const = default;
    };

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    static void reconnectCallback(AvahiTimeout* timeout, void* self);

    // Everything below runs on the Avahi thread or with its lock held.
    void connectClient();
    void scheduleReconnect();
    void onClientState(AvahiClient* client, AvahiClientState state);
    void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state);
    void registerService();
    void dropGroup();
    void takeAlternativeName();
    void noteUnavailable(const QString& reason);
    void log(const QString& line) const;

    Logger m_log;
    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    AvahiTimeout* m_reconnectTimer = nullptr;
    std::optional<Service> m_wanted; // what the caller asked for
    QByteArray m_name;               // the name in use: the wanted one, or its alternative after a collision
    QString m_unavailableReason;     // why the service cannot be advertised right now; empty when it can
    bool m_unavailableReported = false;
};
