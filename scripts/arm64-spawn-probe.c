// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Built and started under qemu-user by scripts/test --arm64: can an aarch64 program start
// another aarch64 program the way the test helpers do (testing/ChildProcess.cpp:
// posix_spawn, with the words of PANELMODE_TEST_EMULATOR in front when it is set)?
// Exits 0 when the child ran, 1 with a message when it did not.
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { kChildExitCode = 42, kMaxWords = 32 };

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "child") == 0) return kChildExitCode;

    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        perror("spawn-probe: readlink /proc/self/exe");
        return 1;
    }
    self[n] = '\0';

    char* words[kMaxWords + 3];
    int count = 0;
    const char* emulator = getenv("PANELMODE_TEST_EMULATOR");
    char* copy = strdup(emulator != NULL ? emulator : "");
    for (char* word = strtok(copy, " "); word != NULL && count < kMaxWords;
         word = strtok(NULL, " ")) {
        words[count++] = word;
    }
    words[count++] = self;
    words[count++] = "child";
    words[count] = NULL;

    pid_t pid;
    int rc = posix_spawn(&pid, words[0], NULL, NULL, words, environ);
    if (rc != 0) {
        fprintf(stderr, "spawn-probe: posix_spawn %s: %s\n", words[0], strerror(rc));
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        perror("spawn-probe: waitpid");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kChildExitCode) {
        // Under qemu-user a failed exec shows only here: the emulated vfork does not share
        // memory, so posix_spawn itself reports success.
        fprintf(stderr, "spawn-probe: %s did not run (wait status 0x%x)\n", words[0], status);
        return 1;
    }
    return 0;
}
