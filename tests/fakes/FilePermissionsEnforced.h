#pragma once

#include <QtGlobal>

// While alive, the calling thread is held to file permissions as an ordinary user is, also
// when the tests run as root: the capabilities that pass over them (reading and writing any
// file, searching any folder) leave its effective set, and come back afterwards. For a user
// without them it changes nothing.
class FilePermissionsEnforced {
public:
    FilePermissionsEnforced();
    ~FilePermissionsEnforced();
    FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
    FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

    // For a child process about to start a program: drops the same capabilities from the
    // bounding set, so that the program never has them, root or not. Safe between fork and exec.
    static void dropForPrograms();

private:
    quint32 m_savedEffective[2] = {0, 0};
    bool m_changed = false;
};
