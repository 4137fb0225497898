/*
 * Keeps one lazily opened XCB connection to the X display and uses EWMH root properties to find
 * which process owns the active window, which processes own the listed client windows, and to ask
 * the window manager to activate given windows. Each public call locks m_mutex and gets the
 * connection through connection(); any unanswered request drops it, and reconnecting waits out a
 * retry delay. Each wait for a reply is bounded by 500 ms, so a stalled display costs at most that
 * per request. No connection is made without DISPLAY or in a Wayland session.
 */
#include "platform/linux/X11Session.h"

#include <QDateTime>
#include <QDeadlineTimer>

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A display that went away is tried again after this long, not on every refresh.
constexpr qint64 retryAfterMilliseconds = 10'000;
// A display that stops answering must not hold up a refresh: the connection is dropped.
constexpr qint64 replyTimeoutMilliseconds = 500;

// XCB replies are allocated with malloc and must be released with free, which this deleter does
// when a ReplyPointer goes out of scope.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, FreeDeleter>;

// The reply to request `sequence`: null when the server reported an error, nullopt when it
// did not answer in time or the connection broke.
template <typename Reply>
std::optional<ReplyPointer<Reply>> waitForReply(xcb_connection_t* connection, unsigned int sequence) {
    // Requests are buffered; without the flush the server might never receive the request being
    // waited for.
    xcb_flush(connection);
    const QDeadlineTimer deadline(replyTimeoutMilliseconds);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Nonzero once the reply or an error for this sequence has arrived; on an error the reply
        // stays null and the error itself is discarded.
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            std::free(error);
            return ReplyPointer<Reply>(static_cast<Reply*>(reply));
        }
        const qint64 remaining = deadline.remainingTime();
        if (xcb_connection_has_error(connection) || remaining <= 0)
            return std::nullopt;
        // Sleeps until the socket has data or the deadline passes, then polls for the reply again;
        // an early wake-up just loops.
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(remaining));
    }
}

// Either variable marks a Wayland session, where connection() declines X11 even when DISPLAY is
// set.
bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

// nullopt when the display did not answer. The atom is made when it does not exist yet: a
// window manager that starts after us uses the same one, and a client message of type None
// would mean nothing to it.
std::optional<xcb_atom_t> internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const auto reply = waitForReply<xcb_intern_atom_reply_t>(connection, cookie.sequence);
    if (!reply)
        return std::nullopt;
    // An error reply gives XCB_ATOM_NONE, which cardinals treats as an absent property.
    return *reply ? (*reply)->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A 32-bit property's values (WINDOW or CARDINAL); nullopt when the display did not answer.
std::optional<QList<uint32_t>> cardinals(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type, uint32_t maximumCount) {
    QList<uint32_t> values;
    if (property == XCB_ATOM_NONE)
        return values;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, property, type, 0, maximumCount);
    const auto reply = waitForReply<xcb_get_property_reply_t>(connection, cookie.sequence);
    if (!reply)
        return std::nullopt;
    // A missing property (format 0) yields an empty list, not nullopt.
    if (*reply && (*reply)->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply->get()));
        // The value length is in bytes, four per 32-bit value.
        const int count = xcb_get_property_value_length(reply->get()) / 4;
        for (int i = 0; i < count; ++i)
            values.append(data[i]);
    }
    return values;
}

} // namespace

X11Session::X11Session() = default;

X11Session::~X11Session() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_connection_t* X11Session::connection() {
    // A connection that broke since the last call is closed and counts as a failure, which starts
    // the retry delay.
    if (m_connection && xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_lastFailure = QDateTime::currentMSecsSinceEpoch();
    }
    if (m_connection)
        return m_connection;
    // These cases return null without recording a failure, so they are checked again on every
    // call.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || waylandSession())
        return nullptr;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // m_lastFailure of 0 means no failure is pending; otherwise a new attempt waits 10 s after the
    // last failure.
    if (m_lastFailure != 0 && now - m_lastFailure < retryAfterMilliseconds)
        return nullptr;

    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, which must still be disconnected;
    // screenNumber is the screen named in DISPLAY.
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        m_lastFailure = now;
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // A screen number past the end leaves rem at 0, which fails below.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        m_lastFailure = now;
        return nullptr;
    }
    // Each atom costs one round trip of up to 500 ms.
    const auto activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
    const auto wmPid = internAtom(connection, "_NET_WM_PID");
    const auto clientList = internAtom(connection, "_NET_CLIENT_LIST");
    if (!activeWindow || !wmPid || !clientList) {
        xcb_disconnect(connection);
        m_lastFailure = now;
        return nullptr;
    }
    m_connection = connection;
    m_root = screens.data->root;
    m_netActiveWindow = *activeWindow;
    m_netWmPid = *wmPid;
    m_netClientList = *clientList;
    m_lastFailure = 0;
    return m_connection;
}

void X11Session::dropConnection() {
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
    // Recorded as a failure so the next call waits out the retry delay before reconnecting.
    m_lastFailure = QDateTime::currentMSecsSinceEpoch();
}

std::optional<qint32> X11Session::activeWindowProcess() {
    QMutexLocker lock(&m_mutex);
    xcb_connection_t* connection = this->connection();
    if (!connection)
        return std::nullopt;
    // At most one value, the active window's id; an empty list or None means no window is active.
    const auto active = cardinals(connection, m_root, m_netActiveWindow, XCB_ATOM_WINDOW, 1);
    if (!active) {
        dropConnection();
        return std::nullopt;
    }
    if (active->isEmpty() || active->first() == XCB_WINDOW_NONE)
        return std::nullopt;
    const auto pid = cardinals(connection, active->first(), m_netWmPid, XCB_ATOM_CARDINAL, 1);
    if (!pid) {
        dropConnection();
        return std::nullopt;
    }
    // A window without _NET_WM_PID, or one naming pid 0, gives nullopt just as a missing display
    // does.
    if (pid->isEmpty() || pid->first() == 0)
        return std::nullopt;
    return static_cast<qint32>(pid->first());
}

std::optional<QList<ClientWindow>> X11Session::clientWindows() {
    QMutexLocker lock(&m_mutex);
    xcb_connection_t* connection = this->connection();
    if (!connection)
        return std::nullopt;
    // At most 4096 client windows are read.
    const auto clients = cardinals(connection, m_root, m_netClientList, XCB_ATOM_WINDOW, 4096);
    if (!clients) {
        dropConnection();
        return std::nullopt;
    }
    // All questions first, then the answers: one round trip, not one per window.
    QList<xcb_get_property_cookie_t> cookies;
    cookies.reserve(clients->size());
    for (const uint32_t window : *clients)
        cookies.append(xcb_get_property(connection, 0, window, m_netWmPid, XCB_ATOM_CARDINAL, 0, 1));
    QList<ClientWindow> windows;
    for (qsizetype i = 0; i < clients->size(); ++i) {
        // Replies are taken in request order; a single unanswered request discards the whole list
        // and the connection.
        const auto reply = waitForReply<xcb_get_property_reply_t>(connection, cookies[i].sequence);
        if (!reply) {
            dropConnection();
            return std::nullopt;
        }
        ClientWindow window{clients->at(i), 0};
        // pid stays 0 when the property is missing, not 32-bit, or shorter than one value.
        if (*reply && (*reply)->format == 32 && xcb_get_property_value_length(reply->get()) >= 4)
            window.pid =
                static_cast<qint32>(*static_cast<const uint32_t*>(xcb_get_property_value(reply->get())));
        windows.append(window);
    }
    return windows;
}

void X11Session::activate(const QList<quint32>& windows) {
    QMutexLocker lock(&m_mutex);
    xcb_connection_t* connection = this->connection();
    if (!connection)
        return;
    for (const quint32 window : windows) {
        // One round trip per window; a null reply still goes on to the activation message.
        const auto attributes = waitForReply<xcb_get_window_attributes_reply_t>(
            connection, xcb_get_window_attributes(connection, window).sequence);
        if (!attributes) {
            dropConnection();
            return;
        }
        if (*attributes && (*attributes)->map_state == XCB_MAP_STATE_UNMAPPED)
            xcb_map_window(connection, window);

        // Source indication 2: a pager or similar tool acting on the user's behalf, which
        // window managers honour without focus-stealing prevention.
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof message);
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = m_netActiveWindow;
        // data32[1] is the request's timestamp and data32[2] the requester's own active window,
        // here none.
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = XCB_WINDOW_NONE;
        // Sent to the root window with the substructure masks, so the window manager receives it
        // rather than the client.
        xcb_send_event(connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    // xcb_send_event only buffers, and no reply is awaited after the last message, so this flush
    // is what sends it.
    xcb_flush(connection);
}
