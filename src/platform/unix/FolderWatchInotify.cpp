// Linux: the folders are watched through inotify.
#include "platform/unix/FolderWatch.h"

#include <QFile>

#include <cerrno>

#include <unistd.h>

#include <sys/inotify.h>

namespace {

// Every change to an entry or to the folder itself; reading a file changes nothing.
constexpr uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

FolderWatch::FolderWatch() {
    clear();
}

FolderWatch::~FolderWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatch::clear() {
    // A new instance drops every watch at once, with any events still queued.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_vouches = m_fd >= 0;
}

void FolderWatch::add(const QString& path) {
    if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(path).constData(), watchedEvents) >= 0)
        return;
    m_vouches = false;
}

bool FolderWatch::quietSinceLastLook() {
    if (m_fd < 0)
        return false;
    // Whatever is queued only says "something happened": drain it all. A full queue says so too
    // (with an overflow event).
    bool quiet = true;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            quiet = false;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        break;
    }
    return quiet && m_vouches;
}
