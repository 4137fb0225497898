#include "platform/DetachedProcess.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The program is started by a double fork: the intermediate child starts a new session and
// forks the program, then exits at once, so the program is re-parented to the system and
// nothing here has to reap it. Between fork and exec only async-signal-safe calls are made;
// everything they use is prepared before the first fork.
namespace {

// What the two children tell the parent through a close-on-exec pipe. The pipe reaches end
// of file once the program's exec succeeded (or the children died).
struct Report {
    enum Kind : int { ProgramId, ForkFailed, WorkingDirectoryFailed, ExecFailed } kind;
    int value; // a process id or an errno value
};

void writeReport(int fd, Report::Kind kind, int value) {
    const Report report{kind, value};
    [[maybe_unused]] const ssize_t written = ::write(fd, &report, sizeof report);
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

int openForAppending(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Runs in the program's process, after the second fork. Never returns.
[[noreturn]] void execProgram(int reportFd, const int streams[3], const char* workingDirectory,
                              const char* program, char* const* argv, char* const* envp) {
    // Signal dispositions set to "ignore" and the signal mask survive exec: give the
    // program the defaults.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        ::sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    for (int target = 0; target < 3; ++target) {
        if (::dup2(streams[target], target) < 0) {
            writeReport(reportFd, Report::ExecFailed, errno);
            ::_exit(127);
        }
    }
    if (::chdir(workingDirectory) != 0) {
        writeReport(reportFd, Report::WorkingDirectoryFailed, errno);
        ::_exit(127);
    }
    // Sockets and files this program holds without close-on-exec (a library's, say) must
    // not stay open in the program for its whole life.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program, argv, envp);
    writeReport(reportFd, Report::ExecFailed, errno);
    ::_exit(127);
}

std::vector<char*> pointersTo(QByteArrayList& texts) {
    std::vector<char*> pointers;
    pointers.reserve(static_cast<size_t>(texts.size()) + 1);
    for (QByteArray& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads the children's reports until the pipe closes.
DetachedProcess::StartResult readReports(int fd) {
    DetachedProcess::StartResult result;
    Report report{};
    for (;;) {
        const ssize_t got = ::read(fd, &report, sizeof report);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof report))
            break;
        switch (report.kind) {
        case Report::ProgramId:
            result.processId = report.value;
            break;
        case Report::ForkFailed:
            return {std::nullopt, QStringLiteral("cannot fork: ") + errnoText(report.value)};
        case Report::WorkingDirectoryFailed:
            return {std::nullopt,
                    QStringLiteral("cannot enter the working directory: ") + errnoText(report.value)};
        case Report::ExecFailed:
            return {std::nullopt, QStringLiteral("cannot run the program: ") + errnoText(report.value)};
        }
    }
    if (!result.processId)
        result.error = QStringLiteral("the program was not started");
    return result;
}

} // namespace

namespace DetachedProcess {

StartResult start(const Launch& launch) {
    if (!QFileInfo(launch.program).isAbsolute())
        return {std::nullopt, QStringLiteral("the program path is not absolute")};

    const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0)
        return {std::nullopt, QStringLiteral("cannot open /dev/null: ") + errnoText(errno)};
    const Descriptor output(openForAppending(launch.standardOutputPath));
    if (output.get() < 0)
        return {std::nullopt,
                QStringLiteral("cannot open %1: %2").arg(launch.standardOutputPath, errnoText(errno))};
    const Descriptor error(openForAppending(launch.standardErrorPath));
    if (error.get() < 0)
        return {std::nullopt,
                QStringLiteral("cannot open %1: %2").arg(launch.standardErrorPath, errnoText(errno))};

    const QByteArray program = QFile::encodeName(launch.program);
    const QByteArray workingDirectory = QFile::encodeName(launch.workingDirectory);
    QByteArrayList arguments{program};
    for (const QString& argument : launch.arguments)
        arguments += QFile::encodeName(argument);
    QByteArrayList environment;
    for (const QString& entry : launch.environment.toStringList())
        environment += entry.toLocal8Bit();
    const std::vector<char*> argv = pointersTo(arguments);
    const std::vector<char*> envp = pointersTo(environment);
    const int streams[3] = {input.get(), output.get(), error.get()};

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {std::nullopt, QStringLiteral("cannot create a pipe: ") + errnoText(errno)};
    Descriptor reportRead(pipeFds[0]);
    Descriptor reportWrite(pipeFds[1]);

    const pid_t intermediate = ::fork();
    if (intermediate < 0)
        return {std::nullopt, QStringLiteral("cannot fork: ") + errnoText(errno)};
    if (intermediate == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            writeReport(reportWrite.get(), Report::ForkFailed, errno);
            ::_exit(1);
        }
        if (child == 0)
            execProgram(reportWrite.get(), streams, workingDirectory.constData(), program.constData(),
                        argv.data(), envp.data());
        writeReport(reportWrite.get(), Report::ProgramId, child);
        ::_exit(0);
    }

    reportWrite.reset();
    StartResult result = readReports(reportRead.get());
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    return result;
}

bool isRunning(qint64 processId, const QString& program) {
    if (processId <= 0)
        return false;
    const QByteArray link = "/proc/" + QByteArray::number(processId) + "/exe";
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    // A process that has exited has no executable any more, not even as a zombie.
    if (length <= 0)
        return false;
    QString running = QFile::decodeName(QByteArray(target, length));
    // The runtime may have been upgraded under the running process.
    const QString deleted = QStringLiteral(" (deleted)");
    if (running.endsWith(deleted) && !QFileInfo::exists(running))
        running.chop(deleted.size());
    const QString expected = QFileInfo(program).canonicalFilePath();
    return !expected.isEmpty() && running == expected;
}

} // namespace DetachedProcess
