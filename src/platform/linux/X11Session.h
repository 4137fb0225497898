#pragma once

#include "platform/linux/WindowChoice.h"

#include <QList>
#include <QMutex>

#include <optional>

struct xcb_connection_t;

// The X display the desktop runs on, if any: which process owns the active window, the
// windows the window manager lists, and bringing windows to the front (EWMH). One connection, opened on first
// use and shared by all threads. Without DISPLAY, in a Wayland session or when the connection fails, every
// question answers nothing and every request does nothing. A display that does not answer within half a
// second is given up for a while, so it never stalls a refresh.
class X11Session {
public:
    X11Session();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // _NET_WM_PID of the window in _NET_ACTIVE_WINDOW.
    std::optional<qint32> activeWindowProcess();

    // The windows in _NET_CLIENT_LIST with their _NET_WM_PID; nothing without a display.
    std::optional<QList<ClientWindow>> clientWindows();

    // Maps each window when it is unmapped and asks the window manager to activate it.
    void activate(const QList<quint32>& windows);

private:
    // The usable connection, opening it first if needed; null without a display.
    xcb_connection_t* connection();
    // Gives up on a display that stopped answering; it is tried again later.
    void dropConnection();

    QMutex m_mutex;
    xcb_connection_t* m_connection = nullptr;
    unsigned int m_root = 0;
    unsigned int m_netActiveWindow = 0;
    unsigned int m_netWmPid = 0;
    unsigned int m_netClientList = 0;
    qint64 m_lastFailure = 0; // msecs since epoch of the last failed connect, 0 when none
};
