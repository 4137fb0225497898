#pragma once

#include <QString>

// Tells whether anything happened in a set of folders since the last look: an entry created,
// removed, renamed, written to or changed, or a folder itself gone. One folder each, not its
// subfolders. Where the system cannot watch (no inotify, or the kernel refuses a watch) it
// never vouches for quiet, and the caller looks for itself as it would without it.
class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching `path`. When it cannot be watched, the watch vouches for nothing until
    // clear().
    void add(const QString& path);
    // Stops watching every folder, and vouches again for what is added next.
    void clear();
    // Reads what happened; true when nothing did since the last call (or since the folders
    // were added), as far as the watch can tell.
    bool quietSinceLastLook();

private:
    int m_fd = -1;
    bool m_vouches = false;
};
