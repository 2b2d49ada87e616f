// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "RoleIo.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <thread>

namespace panelmode::test {

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        // Nothing was written when the call was interrupted, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too: `left` would not shrink, and the loop could spin
        // forever.
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void say(const std::string& text) {
    // Text and line end are joined first, so they normally leave in a single write and lines from
    // several threads are less likely to mix.
    writeAll(STDOUT_FILENO, text + "\n");
}

bool readInputLine(std::string* line) {
    return static_cast<bool>(std::getline(std::cin, *line));
}

int commandLoop(const std::function<bool(const std::string&)>& handle) {
    std::string line;
    while (readInputLine(&line)) {
        // "quit" gets no DONE reply; the loop simply ends.
        if (line == "quit") break;
        say((handle(line) ? "DONE " : "UNKNOWN ") + line);
    }
    return 0;
}

void announceReady() {
    say("READY");
}

void waitForEndOfInput() {
    char buffer[256];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

void waitUntilExit() {
    // pause() returns whenever a signal handler has run, hence the loop.
    for (;;) pause();
}

void exitWhenInputCloses() {
    std::thread([] {
        waitForEndOfInput();
        _exit(0);
    }).detach();
}

}  // namespace panelmode::test
