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

// What /proc/<pid>/stat tells of a process.
struct Status {
    char state = '?'; // R, S, D, Z (exited, not reaped yet), X (dead), …
    qint32 parent = 0;
    qint32 session = 0; // the process id of its session's leader
    int terminal = 0;   // device number of its controlling terminal, 0 when it has none

    // A process that has exited (its parent has not collected it yet) is not running.
    bool hasExited() const { return state == 'Z' || state == 'X'; }
};
std::optional<Status> status(int procDirectory, const char* pid);
// The working folder of the process (one readlink).
std::optional<QByteArray> workingFolder(int procDirectory, const char* pid);
// The parent's process id.
std::optional<qint32> parentOf(int procDirectory, const char* pid);
// The user owning the process.
std::optional<uid_t> ownerOf(int procDirectory, const char* pid);

// The same for a pid given as a number (opens /proc itself).
std::optional<Status> status(qint32 pid);
std::optional<qint32> parentOf(qint32 pid);

} // namespace ProcFs
