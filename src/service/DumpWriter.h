// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <chrono>

namespace panelmode {

// Writes a dump to the descriptor that the caller of dump() handed over, which another process
// reads (or does not). Nothing here waits past one deadline for the whole dump: a socket is
// written with MSG_DONTWAIT, a pipe through a non-blocking handle of its own (the descriptor's
// flags are shared with the caller and stay as they are), anything else in pieces no larger
// than what poll() said it takes. Interrupted and short writes go on from where they stopped,
// never from the start of the text again. While it writes, a reader that went away fails the
// write with EPIPE instead of ending the process with SIGPIPE.
class DumpWriter {
public:
    using Clock = std::chrono::steady_clock;

    DumpWriter(int fd, Clock::time_point deadline);
    ~DumpWriter();
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;

    // Writes all of `size` bytes: 0, -ETIMEDOUT when the deadline passed first, or the failed
    // write's -errno.
    int write(const char* data, size_t size);

private:
    int writeSome(const char* data, size_t size);

    const int mFd;
    const Clock::time_point mDeadline;
    int mOwnFd = -1;       // a non-blocking handle of a pipe, or -1
    bool mSocket = false;  // sent with MSG_DONTWAIT
    bool mPolled = false;  // anything else: a piece after each poll()
};

}  // namespace panelmode
