#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <memory>

struct xcb_connection_t;

// A private X server (Xvfb, on a display number it picks itself), optionally with a tray host
// (trayer) docked at its top right. Both are ended, by PID, when the object goes. The session
// also looks at the server from outside, as a window manager would: which windows are mapped,
// their names and sizes, and it can ask a window to close.
class XvfbSession {
public:
    struct Window {
        quint32 id = 0;
        QString name;
        QRect geometry; // on the root window
        bool mapped = false;
    };

    XvfbSession();
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // Starts Xvfb with a 1280 × 800 screen; false (and why in `error`) when it cannot.
    bool start(QString* error);
    // Starts trayer and waits until it owns the tray selection.
    bool startTrayHost(QString* error);

    QString display() const { return m_display; }
    // The system environment with DISPLAY set to this server and the xcb platform chosen.
    QProcessEnvironment environment() const;

    // Every window below the root (depth first), with its name (_NET_WM_NAME, else WM_NAME).
    QList<Window> windows();
    // The mapped windows named `name` of the given size.
    QList<Window> mappedWindows(const QString& name, const QSize& size);
    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    bool closeWindow(quint32 id);

private:
    bool connect();
    void collect(quint32 window, QPoint origin, QList<Window>& into);
    QString textProperty(quint32 window, quint32 property);
    static void stop(QProcess& process);

    QProcess m_server;
    QProcess m_trayHost;
    QString m_display;
    xcb_connection_t* m_connection = nullptr;
};
