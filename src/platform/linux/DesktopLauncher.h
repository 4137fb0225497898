#pragma once

#include "platform/linux/DesktopEntry.h"

#include <QString>
#include <QStringList>

#include <optional>

// What to start, detached, to open an application.
struct LaunchCommand {
    QString program;
    QStringList arguments;
    QString workingDirectory; // empty: inherit
};

// How applications are opened: a desktop entry as its Exec, Path and Terminal keys say; a
// command-line program in the user's terminal emulator.
namespace DesktopLauncher {

// The first of $TERMINAL, x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal and
// xterm found on PATH; empty when there is none.
QString findTerminal();

// The terminal's command line that runs `command` in a new window.
LaunchCommand inTerminal(const QString& terminal, const QStringList& command);

// Nothing when the Exec line is malformed, or a terminal is needed and there is none.
std::optional<LaunchCommand> forDesktopEntry(const DesktopEntry& entry, const QString& terminal);
// Nothing without a terminal: a command-line agent has no window of its own.
std::optional<LaunchCommand> forCommandLineProgram(const QString& path, const QString& terminal);

} // namespace DesktopLauncher
