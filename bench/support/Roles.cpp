/*
 * Dispatches a "--role" command line to the matching function and gives such processes their
 * signals to the parent: a line written when ready, and the end of standard input as the cue to go
 * on or exit.
 */
#include "Roles.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace panelmode::bench {

bool runRole(int argc, char** argv, const std::vector<Role>& roles, int* exitCode) {
    if (argc < 3 || strcmp(argv[1], "--role") != 0) return false;
    for (const Role& role : roles) {
        if (strcmp(role.name, argv[2]) == 0) {
            *exitCode = role.run(std::vector<std::string>(argv + 3, argv + argc));
            return true;
        }
    }
    fprintf(stderr, "unknown role '%s'\n", argv[2]);
    *exitCode = 64;
    return true;
}

void announceReady() {
    static const char kReady[] = "READY\n";
    ssize_t n;
    do {
        n = write(STDOUT_FILENO, kReady, sizeof(kReady) - 1);
    } while (n < 0 && errno == EINTR);
}

void waitForEndOfInput() {
    char buffer[256];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

void waitUntilExit() {
    for (;;) pause();
}

void exitWhenInputCloses() {
    std::thread([] {
        waitForEndOfInput();
        _exit(0);
    }).detach();
}

}  // namespace panelmode::bench
