#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <sys/types.h>

#include <optional>

// Small readers of /proc/<pid>/… for one process. Every one of them answers nothing when the
// process is gone, belongs to someone we may not inspect, or the file is unreadable.
namespace ProcFs {

// The kernel's process name (at most 15 bytes), without the line feed.
std::optional<QByteArray> processName(int procDirectory, const char* pid);
// The base name of the executable the process runs (one readlink).
std::optional<QByteArray> executableBaseName(int procDirectory, const char* pid);
// The arguments, argv[0] first; at most the first 16 KiB.
std::optional<QByteArrayList> commandLine(int procDirectory, const char* pid);
// The parent's process id.
std::optional<qint32> parentOf(int procDirectory, const char* pid);
// The user owning the process.
std::optional<uid_t> ownerOf(int procDirectory, const char* pid);

// The same for a pid given as a number (opens /proc itself).
std::optional<qint32> parentOf(qint32 pid);

} // namespace ProcFs
