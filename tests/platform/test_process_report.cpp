// Stands in for a program started detached (the relay's runtime, in tests): writes what it was
// given to standard output as "key=value" lines, one line to standard error, then exits, or
// with VELOMAR_REPORT_STAY set sleeps until killed.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <unistd.h>

namespace {

void printLink(const char* key, const char* path) {
    char target[PATH_MAX] = {};
    const ssize_t length = readlink(path, target, sizeof target - 1);
    printf("%s=%s\n", key, length > 0 ? target : "?");
}

// Descriptors above the standard three, except the one listing them.
void printOpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    printf("extra_fds=");
    if (folder) {
        const int own = dirfd(folder);
        while (const dirent* entry = readdir(folder)) {
            const int fd = atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != own)
                printf("%d ", fd);
        }
        closedir(folder);
    }
    printf("\n");
}

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        printf("arg%d=%s\n", i, argv[i]);
    char cwd[PATH_MAX] = {};
    printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    printLink("stdin", "/proc/self/fd/0");
    printf("pid=%d\n", static_cast<int>(getpid()));
    printf("ppid=%d\n", static_cast<int>(getppid()));
    printf("sid=%d\n", static_cast<int>(getsid(0)));
    for (const char* name : {"PORT", "VELOMAR_RELAY_DATA_DIR", "VELOMAR_REPORT_VALUE"}) {
        const char* value = getenv(name);
        printf("env_%s=%s\n", name, value ? value : "(unset)");
    }
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    printf("sigterm_blocked=%d\n", sigismember(&blocked, SIGTERM));
    struct sigaction pipeAction = {};
    sigaction(SIGPIPE, nullptr, &pipeAction);
    printf("sigpipe_ignored=%d\n", pipeAction.sa_handler == SIG_IGN ? 1 : 0);
    printOpenDescriptors();
    printf("done\n");
    fflush(stdout);
    fprintf(stderr, "report on standard error\n");
    fflush(stderr);
    if (getenv("VELOMAR_REPORT_STAY")) {
        for (;;)
            pause();
    }
    return 0;
}
