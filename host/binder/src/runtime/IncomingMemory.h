// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "runtime/Mutex.h"

namespace android::binder_internal {

// The process-wide bound on bytes held for incoming messages (see <binder/HostBinderLimits.h>):
// messages of several datagrams, counted whole from their first datagram until they have run
// (or are dropped). A message of one datagram is handled from the receiving thread's own buffer
// and counts nothing here, so it is always taken at once. A reader that finds no room parks: it
// stops reading its socket and is resumed, once memory comes back, with its room already
// reserved for it. Parked readers resume by the bytes they hold, fewest first, and in the order
// they parked among equals: a connection that holds nothing never waits behind one that holds
// a message. Created on first use and never destroyed.
class IncomingMemory {
public:
    static IncomingMemory& instance();

    size_t limit() const;
    void setLimit(size_t bytes);
    int64_t incompleteTimeoutMs() const;
    void setIncompleteTimeoutMs(int64_t milliseconds);

    // Reserves `bytes` for a reader that holds `held` bytes already: true, or false after having
    // queued `resume` (called on some thread once `bytes` are reserved for the caller, with the
    // lock not held) when there is no room. `id` names the waiter for cancel().
    bool reserveOrPark(size_t bytes, size_t held, uint64_t id, std::function<void()> resume);
    // Reserves without waiting: false when there is no room, or when readers wait (a newcomer
    // does not overtake them).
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
        size_t held;
        std::function<void()> resume;
    };

    mutable Mutex mLock;
    size_t mLimit GUARDED_BY(mLock);
    size_t mUsed GUARDED_BY(mLock) = 0;
    size_t mPeakSinceTrim GUARDED_BY(mLock) = 0;
    int64_t mIncompleteTimeoutMs GUARDED_BY(mLock);
    // By `held`, fewest first, then in the order they parked.
    std::deque<Waiter> mWaiters GUARDED_BY(mLock);
};

}  // namespace android::binder_internal
