/*
 * Runs a private Xvfb server, and optionally a trayer tray host, then inspects that server over
 * its own xcb connection. start fills m_display and m_connection, and startTrayHost, windows,
 * mappedWindows and closeWindow depend on both. environment passes the display on to child
 * processes. Window inspection walks the tree down from the root with synchronous xcb requests and
 * frees each reply with free. The destructor disconnects first, then stops the tray host before
 * the server it runs on.
 */
#include "XvfbSession.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Interns an atom by name with a blocking round trip. only_if_exists is 0, so the server creates
// the atom if it is absent, and a failed request gives XCB_ATOM_NONE. xcb allocates the reply with
// malloc, hence free.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

} // namespace

XvfbSession::XvfbSession() = default;

XvfbSession::~XvfbSession() {
    if (m_connection)
        xcb_disconnect(m_connection);
    stop(m_trayHost);
    stop(m_server);
}

// A child that was never started or has already exited is left alone.
void XvfbSession::stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate(); // SIGTERM to the PID we started
    // Still running five seconds after SIGTERM: send SIGKILL and wait up to five more seconds.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Each failure returns false with a message written through error, so error must not be null. A
// server left running after a failure is stopped by the destructor.
bool XvfbSession::start(QString* error) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    // -displayfd: the server picks a free display and writes its number to standard output.
    m_server.setProgram(xvfb);
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
    // Separate channels keep the display number on standard output apart from the diagnostics on
    // standard error, which the failure message reports.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(5000)) {
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    QByteArray output;
    const QDeadlineTimer deadline(15000);
    // Reads until a full line arrives, the server exits, or fifteen seconds pass, polling every
    // 200 ms, since the number may arrive in pieces.
    while (!output.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(200);
        output += m_server.readAllStandardOutput();
    }
    bool ok = false;
    // E.g. output "99\n" trims to "99" and gives display ":99". Empty or non-numeric output fails.
    const int number = output.trimmed().toInt(&ok);
    if (!ok) {
        *error =
            QStringLiteral("Xvfb named no display: ") + QString::fromUtf8(m_server.readAllStandardError());
        return false;
    }
    m_display = QLatin1Char(':') + QString::number(number);
    if (!connect()) {
        *error = QStringLiteral("cannot connect to ") + m_display;
        return false;
    }
    return true;
}

bool XvfbSession::connect() {
    // xcb_connect reports failure through xcb_connection_has_error rather than a null pointer, and
    // a failed connection still has to be disconnected.
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return false;
    }
    return true;
}

// Requires a successful start: trayer gets m_display as its DISPLAY, and m_connection is used to
// poll the selection owner.
bool XvfbSession::startTrayHost(QString* error) {
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty()) {
        *error = QStringLiteral("trayer is not installed");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_trayHost.setProcessEnvironment(environment);
    // Merged channels let the failure message include everything trayer printed.
    m_trayHost.setProcessChannelMode(QProcess::MergedChannels);
    m_trayHost.start(trayer,
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
                      QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
    if (!m_trayHost.waitForStarted(5000)) {
        *error = QStringLiteral("trayer did not start");
        return false;
    }
    // The tray exists once someone owns the screen's system tray selection.
    const xcb_atom_t selection = atom(m_connection, "_NET_SYSTEM_TRAY_S0");
    // Polls every 50 ms for up to fifteen seconds. A missing reply, or one whose owner is
    // XCB_NONE, means there is no tray yet.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
        const bool owned = reply && reply->owner != XCB_NONE;
        std::free(reply);
        if (owned)
            return true;
        QThread::msleep(50);
    }
    *error =
        QStringLiteral("trayer never took the tray selection: ") + QString::fromUtf8(m_trayHost.readAll());
    return false;
}

QProcessEnvironment XvfbSession::environment() const {
    // Forcing the xcb platform and removing WAYLAND_DISPLAY keeps a Qt child from opening its
    // windows on a Wayland session instead of this server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

QList<XvfbSession::Window> XvfbSession::windows() {
    QList<Window> found;
    if (!m_connection)
        return found;
    // Only the first screen's root is walked, which matches the single screen 0 that start asks
    // Xvfb for.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    collect(screen->root, QPoint(0, 0), found);
    return found;
}

// Depth-first and pre-order: each child is appended before its descendants. X reports geometry
// relative to the parent, so origins accumulate. E.g. a child at (10, 5) inside a window at (100,
// 50) is recorded at (110, 55).
void XvfbSession::collect(quint32 window, QPoint origin, QList<Window>& into) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    for (int i = 0; i < count; ++i) {
        Window entry;
        entry.id = children[i];
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, children[i]), nullptr);
        // When the geometry request fails, the entry keeps an empty QRect, and its children are
        // offset by (0, 0).
        if (geometry) {
            entry.geometry =
                QRect(origin + QPoint(geometry->x, geometry->y), QSize(geometry->width, geometry->height));
            std::free(geometry);
        }
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
        if (attributes) {
            entry.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
        }
        // The atom is interned again for every child. An empty _NET_WM_NAME falls back to WM_NAME.
        entry.name = textProperty(children[i], atom(m_connection, "_NET_WM_NAME"));
        if (entry.name.isEmpty())
            entry.name = textProperty(children[i], XCB_ATOM_WM_NAME);
        into << entry;
        collect(children[i], entry.geometry.topLeft(), into);
    }
    std::free(tree);
}

QString XvfbSession::textProperty(quint32 window, quint32 property) {
    // Reads at most 256 32-bit units (1024 bytes) of the property, of any type, and decodes them
    // as UTF-8. A missing property or failed request gives an empty string.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    if (!reply)
        return QString();
    const QString text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                           xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

QList<XvfbSession::Window> XvfbSession::mappedWindows(const QString& name, const QSize& size) {
    QList<Window> matching;
    for (const Window& window : windows()) {
        // Name and size must match exactly. Position does not matter, and unmapped windows are
        // skipped.
        if (window.mapped && window.name == name && window.geometry.size() == size)
            matching << window;
    }
    return matching;
}

bool XvfbSession::closeWindow(quint32 id) {
    if (!m_connection)
        return false;
    // A 32-bit ClientMessage of type WM_PROTOCOLS carrying WM_DELETE_WINDOW and a timestamp. It is
    // sent directly to the window with an empty event mask, which delivers it to the client that
    // created the window.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(m_connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(m_connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // True once the request has been flushed to the server. Whether the client actually closes the
    // window has to be checked separately, e.g. with mappedWindows.
    return xcb_flush(m_connection) > 0;
}
