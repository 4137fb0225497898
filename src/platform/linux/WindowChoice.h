#pragma once

#include <QList>

#include <functional>
#include <optional>

// One top-level window the window manager lists, and the process that says it owns it.
struct ClientWindow {
    quint32 window = 0;
    qint32 pid = 0; // _NET_WM_PID; 0 when the window names none
};

// Which of the desktop's windows show one application instance.
namespace WindowChoice {

using ParentOf = std::function<std::optional<qint32>(qint32 pid)>;

// The windows of the process `pid` or of a process below it. When there are none and the
// process runs in a terminal (a command-line agent), the windows of the nearest process above
// it that has any: the terminal emulator it runs in. Empty when nothing shows the instance.
QList<quint32> windowsOf(qint32 pid, bool inTerminal, const QList<ClientWindow>& windows,
                         const ParentOf& parentOf);

} // namespace WindowChoice
