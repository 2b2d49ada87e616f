// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <mutex>

namespace android::binder_internal {

// The process-wide bound on bytes held for incoming messages (see <binder/HostBinderLimits.h>).
// A reader reserves the bytes of a datagram before it receives it and keeps what the message
// in assembly (or waiting to run) holds; what it does not keep it gives back. A reader that
// finds no room parks: it stops reading its socket and is resumed, one at a time in the order
// they parked, as memory comes back, each with the room for one datagram already reserved for
// it. Created on first use and never destroyed.
class IncomingMemory {
public:
    static IncomingMemory& instance();

    size_t limit() const;
    void setLimit(size_t bytes);
    int64_t incompleteTimeoutMs() const;
    void setIncompleteTimeoutMs(int64_t milliseconds);

    // Reserves `bytes`: true, or false after having queued `resume` (called on some thread
    // once `bytes` are reserved for the caller, with the lock not held) when there is no room.
    // `id` names the waiter for cancel().
    bool reserveOrPark(size_t bytes, uint64_t id, std::function<void()> resume);
    // Reserves without waiting: false when there is no room.
    bool tryReserve(size_t bytes);
    void release(size_t bytes);
    // Forgets a parked waiter (its connection closed). Its resume is not called.
    void cancel(uint64_t id);

    size_t used() const;

private:
    IncomingMemory();
    ~IncomingMemory() = delete;

    struct Waiter {
        uint64_t id;
        size_t bytes;
        std::function<void()> resume;
    };

    mutable std::mutex mLock;
    size_t mLimit;                 // guarded by mLock
    size_t mUsed = 0;              // guarded by mLock
    size_t mPeakSinceTrim = 0;     // guarded by mLock
    int64_t mIncompleteTimeoutMs;  // guarded by mLock
    std::deque<Waiter> mWaiters;   // guarded by mLock
};

}  // namespace android::binder_internal
