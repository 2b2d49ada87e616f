// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <errno.h>
#include <unistd.h>

#include <string>

namespace panelmode::tools {

// Splits what a process reads from a descriptor (its standard input, a pipe) into lines. Header
// only: the host programs and the test roles that read commands use it alike, and a host program
// links nothing of the tests.
class LineReader {
public:
    explicit LineReader(int fd) : mFd(fd) {}

    // Takes the next complete line, without its end; false when none is complete yet.
    bool takeLine(std::string* line) {
        const size_t end = mPending.find('\n');
        if (end == std::string::npos) return false;
        *line = mPending.substr(0, end);
        mPending.erase(0, end + 1);
        return true;
    }

    // Reads what the descriptor has (one read, retried when interrupted); false at the end of
    // the input or on an error.
    bool readSome() {
        char buffer[512];
        ssize_t n;
        do {
            n = read(mFd, buffer, sizeof(buffer));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        mPending.append(buffer, static_cast<size_t>(n));
        return true;
    }

private:
    const int mFd;
    std::string mPending;  // read, not yet taken as a line
};

}  // namespace panelmode::tools
