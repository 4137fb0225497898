#pragma once

#include <QString>

#include <optional>

// Reads one line of standard input as a password. On a terminal the prompt goes to standard
// error and the typing is not echoed (the terminal is restored afterwards, also when the
// reading is interrupted by SIGINT or SIGTERM); from a pipe the line is taken as it comes.
// The line feed, and a carriage return before it, are not part of the password. Nothing when
// standard input ends before a single byte.
std::optional<QString> readPassword(const QString& prompt);
