#pragma once

#include "platform/linux/DesktopEntry.h"

#include <QStringList>

#include <optional>

// The Exec key of a desktop entry turned into a program and its arguments.
namespace DesktopExec {

// The command line of the entry when it is launched without files or URLs: quoting rules
// applied, %f %F %u %U and the deprecated codes removed, %i %c %k expanded, %% kept as %.
// Nothing when the line is malformed (an open quote, an unknown field code) or empty.
std::optional<QStringList> commandLine(const DesktopEntry& entry);

// The base name of the program the entry runs (after `env` and its assignments), e.g.
// "cursor" for "Exec=/usr/share/cursor/cursor %F". Nothing for launchers and interpreters
// (flatpak, sh, python3, …) that say nothing about which application runs.
std::optional<QString> programName(const DesktopEntry& entry);

} // namespace DesktopExec
