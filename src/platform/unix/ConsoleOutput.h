#pragma once

#include <QByteArray>

#include <cstdio>

// Writes `text` to `stream` (standard output or standard error) with one write(2), after
// whatever the stream still holds: a line printed here is never split by a line another
// thread prints, nor, where standard output and standard error go into one pipe, by a line
// of the other stream. Lines up to the pipe's atomic size (4 KiB) reach a pipe whole.
void writeConsoleText(std::FILE* stream, const QByteArray& text);

// The same for one line: `line` and its line feed go out together.
void writeConsoleLine(std::FILE* stream, const QByteArray& line);
