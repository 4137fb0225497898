#pragma once

#include "platform/ServiceJob.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The systemd user unit that keeps a job running: started with the user's session
// (default.target), restarted 10 s after it exits, output appended to the job's two files.
//
// Values are written the way systemd reads them back: ExecStart and Environment words
// quoted with backslash escapes, "%" doubled everywhere (specifiers), "$" doubled in the
// program's arguments (variable expansion). Nothing when a value cannot be carried: a
// control character, a path systemd would trim or continue on the next line, or a program
// path with a quote or backslash (systemd refuses to run those).
std::optional<QByteArray> systemdUnitFile(const ServiceJob& job);

// The unit's file name for a job label: "<label>.service".
QString systemdUnitName(const QString& label);
