// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "ForkWithoutExec.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace panelmode::test {

namespace {

// Reaps `pid` if it has ended: true with its wait status in `status`.
bool reaped(pid_t pid, int* status) {
    for (;;) {
        const pid_t rc = waitpid(pid, status, WNOHANG);
        if (rc == pid) return true;
        if (rc < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

ForkOutcome forkAndWait(void (*body)(), std::chrono::milliseconds timeout) {
    const pid_t pid = fork();
    if (pid < 0) return "NOT FORKED " + std::to_string(errno);
    if (pid == 0) {
        body();
        _exit(0);
    }
    // Looked at every millisecond until the bound: the child's end is the event waited for,
    // and a child that hangs is what the callers look for.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!reaped(pid, &status)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return "HUNG";
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status)) return "EXITED " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "SIGNALED " + std::to_string(WTERMSIG(status));
    return "ENDED " + std::to_string(status);
}

Environment forkingRoleEnvironment() {
    const char* options = getenv("ASAN_OPTIONS");
    std::string value = options != nullptr ? options : "";
    if (!value.empty()) value += ":";
    return {{"ASAN_OPTIONS", value + "detect_leaks=0"}};
}

}  // namespace panelmode::test
