#include "platform/linux/LinuxWorkspace.h"

#include "platform/Paths.h"

#include <QFileInfo>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::shared_ptr<Workspace> createPlatformWorkspace() {
    return std::make_shared<LinuxWorkspace>();
}

LinuxWorkspace::LinuxWorkspace() = default;
LinuxWorkspace::~LinuxWorkspace() = default;

QString LinuxWorkspace::homeDirectory() const {
    return Paths::homeDirectory();
}

bool LinuxWorkspace::fileExists(const QString& path) const {
    struct stat info;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

std::optional<QString> LinuxWorkspace::urlForApplication(const QString&) const {
    return std::nullopt;
}

std::optional<QString> LinuxWorkspace::bundleIdentifierOfApplication(const QString&) const {
    return std::nullopt;
}

QImage LinuxWorkspace::iconForFile(const QString&) const {
    return {};
}

QList<RunningApplication> LinuxWorkspace::runningApplications() const {
    return {};
}

std::optional<qint32> LinuxWorkspace::firstProcessNamed(const QString& name) const {
    const QByteArray wanted = name.toUtf8();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<qint32> first;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        if (first && pid >= *first)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // gone since the listing
        char comm[64];
        const ssize_t length = ::read(fd, comm, sizeof comm);
        ::close(fd);
        if (length <= 0)
            continue;
        const QByteArrayView text(comm, comm[length - 1] == '\n' ? length - 1 : length);
        if (text == wanted)
            first = static_cast<qint32>(pid);
    }
    ::closedir(proc);
    return first;
}

void LinuxWorkspace::openApplication(const QString&, std::function<void()> completion) {
    if (completion)
        QTimer::singleShot(0, std::move(completion));
}

bool LinuxWorkspace::terminate(const RunningApplication& application) {
    return sendSignal(application.processIdentifier, SIGTERM);
}

bool LinuxWorkspace::forceTerminate(const RunningApplication& application) {
    return sendSignal(application.processIdentifier, SIGKILL);
}

void LinuxWorkspace::unhideAndActivate(const RunningApplication&) {}

void LinuxWorkspace::activateThroughScript(const QString&) {
    // No scripting host on Linux.
}

bool LinuxWorkspace::sendSignal(qint32 processIdentifier, int signal) {
    return processIdentifier > 0 && ::kill(processIdentifier, signal) == 0;
}
