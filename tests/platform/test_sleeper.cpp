// Stands in for an agent's process in tests: sleeps until killed, whatever its arguments.
// With VELOMAR_SLEEPER_FORK set it first starts one child like itself and prints its pid.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(void) {
    if (getenv("VELOMAR_SLEEPER_FORK")) {
        const pid_t child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        printf("%d\n", static_cast<int>(child));
        fflush(stdout);
    }
    for (;;)
        pause();
}
