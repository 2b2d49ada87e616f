// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace panelmode::client {

// The pauses of a thread that tries something again until it works: 50 ms, doubling up to 1 s.
class Backoff {
public:
    static constexpr int kFirstMs = 50;
    static constexpr int kLastMs = 1000;

    // The next pause: kFirstMs after a reset(), then twice the one before, at most kLastMs.
    int nextMs();
    // Something worked: the next pause is kFirstMs again.
    void reset() { mNextMs = kFirstMs; }

private:
    int mNextMs = kFirstMs;
};

}  // namespace panelmode::client
