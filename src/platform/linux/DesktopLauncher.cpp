/*
 * Builds launch commands for desktop entries and command-line programs, wrapping the command in a
 * terminal emulator when needed. findTerminal looks up the emulator on each call, and callers pass
 * its path, empty when none was found, to forDesktopEntry and forCommandLineProgram.
 */
#include "platform/linux/DesktopLauncher.h"

#include "platform/linux/DesktopExec.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace DesktopLauncher {

QString findTerminal() {
    QStringList candidates;
    if (const QString preferred = qEnvironmentVariable("TERMINAL"); !preferred.isEmpty())
        candidates << preferred;
    candidates << QStringLiteral("x-terminal-emulator") << QStringLiteral("gnome-terminal")
               << QStringLiteral("konsole") << QStringLiteral("xfce4-terminal") << QStringLiteral("xterm");
    for (const QString& candidate : candidates) {
        // An absolute $TERMINAL is only checked for being executable; other names are searched on
        // PATH.
        if (candidate.startsWith(QLatin1Char('/'))) {
            if (QFileInfo(candidate).isExecutable())
                return candidate;
            continue;
        }
        if (const QString found = QStandardPaths::findExecutable(candidate); !found.isEmpty())
            return found;
    }
    // An empty result means no terminal, which makes both terminal launches return nothing.
    return {};
}

LaunchCommand inTerminal(const QString& terminal, const QStringList& command) {
    const QString name = QFileInfo(terminal).fileName();
    // gnome-terminal takes the command after "--"; xfce4-terminal's -e wants one string, its
    // -x the remaining arguments; the others (and the Debian alternative) take -e and the rest.
    QString separator = QStringLiteral("-e");
    if (name == QLatin1String("gnome-terminal"))
        separator = QStringLiteral("--");
    else if (name == QLatin1String("xfce4-terminal"))
        separator = QStringLiteral("-x");
    // For xfce4-terminal with ["vim","a"] the arguments become ["-x","vim","a"].
    return {terminal, QStringList{separator} + command, {}};
}

std::optional<LaunchCommand> forDesktopEntry(const DesktopEntry& entry, const QString& terminal) {
    const std::optional<QStringList> command = DesktopExec::commandLine(entry);
    if (!command)
        return std::nullopt;
    LaunchCommand launch;
    if (entry.terminal) {
        if (terminal.isEmpty())
            return std::nullopt;
        launch = inTerminal(terminal, *command);
    } else {
        // The first argument is the program, the rest are its arguments.
        launch = {command->first(), command->mid(1), {}};
    }
    // Path= applies to both branches, so a terminal launch also starts in the entry's folder.
    launch.workingDirectory = entry.workingDirectory;
    return launch;
}

std::optional<LaunchCommand> forCommandLineProgram(const QString& path, const QString& terminal) {
    if (terminal.isEmpty())
        return std::nullopt;
    // Command-line programs always run in a terminal, so without one there is nothing to launch.
    return inTerminal(terminal, {path});
}

} // namespace DesktopLauncher
