#include "platform/linux/AvahiServiceAdvertiser.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/timeval.h>

namespace {

// How long to wait before trying the system bus again after it could not be reached.
constexpr unsigned reconnectDelayMs = 5000;
// Collisions rename the service; a bounded number of attempts keeps a pathological network
// from spinning the loop.
constexpr int maxImmediateRenames = 64;

QString avahiError(int error) {
    return QString::fromUtf8(avahi_strerror(error));
}

// RAII for the lock the Avahi thread holds while it runs callbacks.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : m_poll(poll) {
        if (m_poll)
            avahi_threaded_poll_lock(m_poll);
    }
    ~PollLock() {
        if (m_poll)
            avahi_threaded_poll_unlock(m_poll);
    }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* m_poll;
};

} // namespace

std::unique_ptr<ServiceAdvertiser> createPlatformServiceAdvertiser(ServiceAdvertiser::Logger log) {
    return std::make_unique<AvahiServiceAdvertiser>(std::move(log));
}

AvahiServiceAdvertiser::AvahiServiceAdvertiser(Logger log) : m_log(std::move(log)) {
    m_poll = avahi_threaded_poll_new();
    if (!m_poll) {
        m_unavailableReason = QStringLiteral("cannot create the Avahi event loop");
        return;
    }
    connectClient();
    if (avahi_threaded_poll_start(m_poll) < 0) {
        if (m_client)
            avahi_client_free(m_client);
        m_client = nullptr;
        avahi_threaded_poll_free(m_poll);
        m_poll = nullptr;
        m_unavailableReason = QStringLiteral("cannot start the Avahi event loop");
    }
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    if (!m_poll)
        return;
    avahi_threaded_poll_stop(m_poll);
    // Freeing the client also frees its entry group, which withdraws the service.
    if (m_client)
        avahi_client_free(m_client);
    avahi_threaded_poll_free(m_poll);
}

void AvahiServiceAdvertiser::advertise(const QString& name, const QString& type, quint16 port) {
    PollLock lock(m_poll);
    const Service wanted{name.toUtf8(), type.toUtf8(), port};
    if (m_wanted == wanted)
        return;
    // A new port keeps a name won in an earlier collision; a new name starts over.
    if (!m_wanted || m_wanted->name != wanted.name || m_wanted->type != wanted.type)
        m_name = wanted.name;
    m_wanted = wanted;
    if (!m_unavailableReason.isEmpty()) {
        noteUnavailable(m_unavailableReason);
        return;
    }
    registerService();
}

void AvahiServiceAdvertiser::withdraw() {
    PollLock lock(m_poll);
    m_wanted.reset();
    if (m_group)
        avahi_entry_group_reset(m_group);
}

void AvahiServiceAdvertiser::clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<AvahiServiceAdvertiser*>(self)->onClientState(client, state);
}

void AvahiServiceAdvertiser::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    static_cast<AvahiServiceAdvertiser*>(self)->onGroupState(group, state);
}

void AvahiServiceAdvertiser::reconnectCallback(AvahiTimeout*, void* self) {
    static_cast<AvahiServiceAdvertiser*>(self)->connectClient();
}

void AvahiServiceAdvertiser::connectClient() {
    int error = 0;
    // NO_FAIL: with the bus up but the daemon missing, the client waits for the daemon.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(m_poll), AVAHI_CLIENT_NO_FAIL,
                                           &AvahiServiceAdvertiser::clientCallback, this, &error);
    if (!client) {
        noteUnavailable(QStringLiteral("cannot reach the system bus (%1)").arg(avahiError(error)));
        scheduleReconnect();
        return;
    }
    m_client = client;
}

void AvahiServiceAdvertiser::scheduleReconnect() {
    const AvahiPoll* api = avahi_threaded_poll_get(m_poll);
    struct timeval when;
    avahi_elapse_time(&when, reconnectDelayMs, 0);
    if (m_reconnectTimer)
        api->timeout_update(m_reconnectTimer, &when);
    else
        m_reconnectTimer = api->timeout_new(api, &when, &AvahiServiceAdvertiser::reconnectCallback, this);
}

void AvahiServiceAdvertiser::onClientState(AvahiClient* client, AvahiClientState state) {
    // The first callbacks arrive while avahi_client_new() is still running.
    m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        m_unavailableReason.clear();
        m_unavailableReported = false;
        registerService();
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)negotiated; records go back in once the client runs again.
        if (m_group)
            avahi_entry_group_reset(m_group);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The daemon is gone or not started yet; its groups went with it.
        dropGroup();
        noteUnavailable(QStringLiteral("avahi-daemon is not running"));
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(client);
        dropGroup();
        avahi_client_free(client);
        m_client = nullptr;
        noteUnavailable(QStringLiteral("lost the connection to avahi-daemon (%1)").arg(avahiError(error)));
        if (error == AVAHI_ERR_DISCONNECTED)
            connectClient();
        else
            scheduleReconnect();
        break;
    }
    }
}

void AvahiServiceAdvertiser::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    if (group != m_group)
        return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        if (m_wanted)
            log(QStringLiteral("Bonjour service advertised: \"%1\" %2 on port %3")
                    .arg(QString::fromUtf8(m_name), QString::fromUtf8(m_wanted->type))
                    .arg(m_wanted->port));
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        takeAlternativeName();
        registerService();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        log(QStringLiteral("Bonjour service not advertised: %1")
                .arg(avahiError(avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void AvahiServiceAdvertiser::registerService() {
    if (!m_wanted || !m_client || avahi_client_get_state(m_client) != AVAHI_CLIENT_S_RUNNING)
        return;
    if (m_group) {
        avahi_entry_group_reset(m_group);
    } else {
        m_group = avahi_entry_group_new(m_client, &AvahiServiceAdvertiser::groupCallback, this);
        if (!m_group) {
            log(QStringLiteral("Bonjour service not advertised: %1")
                    .arg(avahiError(avahi_client_errno(m_client))));
            return;
        }
    }
    int result = AVAHI_ERR_COLLISION;
    // A name already taken on this host is refused at once rather than by a later callback.
    for (int attempt = 0; attempt < maxImmediateRenames && result == AVAHI_ERR_COLLISION; ++attempt) {
        result = avahi_entry_group_add_service_strlst(
            m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.constData(),
            m_wanted->type.constData(), nullptr, nullptr, m_wanted->port, nullptr);
        if (result == AVAHI_ERR_COLLISION) {
            takeAlternativeName();
            avahi_entry_group_reset(m_group);
        }
    }
    if (result >= 0)
        result = avahi_entry_group_commit(m_group);
    if (result < 0)
        log(QStringLiteral("Bonjour service not advertised: %1").arg(avahiError(result)));
}

void AvahiServiceAdvertiser::dropGroup() {
    if (m_group)
        avahi_entry_group_free(m_group);
    m_group = nullptr;
}

void AvahiServiceAdvertiser::takeAlternativeName() {
    char* alternative = avahi_alternative_service_name(m_name.constData());
    log(QStringLiteral("Bonjour service name \"%1\" is taken; renamed to \"%2\"")
            .arg(QString::fromUtf8(m_name), QString::fromUtf8(alternative)));
    m_name = alternative;
    avahi_free(alternative);
}

void AvahiServiceAdvertiser::noteUnavailable(const QString& reason) {
    m_unavailableReason = reason;
    // Said once per outage, and only once someone wants the service advertised.
    if (!m_wanted || m_unavailableReported)
        return;
    m_unavailableReported = true;
    log(QStringLiteral("Bonjour service not advertised: %1; it will be advertised once avahi-daemon is "
                       "available")
            .arg(reason));
}

void AvahiServiceAdvertiser::log(const QString& line) const {
    if (m_log)
        m_log(line);
}
