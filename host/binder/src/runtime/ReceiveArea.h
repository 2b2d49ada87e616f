// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <vector>

#include "runtime/Mutex.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

// Where received bytes live: a message of one datagram in the receiving thread's ReceiveArea,
// a message of several in a buffer of the MessageBufferPool.

// Where a thread receives datagrams: `slots` buffers of one datagram each (kMaxDatagramSize),
// in one mapping that is touched only where datagrams land. Slot 0 is the thread's reserve, in
// which a message of one datagram is handled without counting memory; the other slots let one
// receive take several datagrams (ConnectionReader counts them against the memory bound while
// they are held). Pages that a large datagram touched in those other slots are given back to
// the system by trim(), so that a thread holds more than its reserve only while it works. Used
// by one thread at a time; not copyable.
class ReceiveArea {
public:
    // `slots` of at least 1; ok() is false when the memory cannot be mapped.
    explicit ReceiveArea(size_t slots);
    ~ReceiveArea();
    ReceiveArea(const ReceiveArea&) = delete;
    ReceiveArea& operator=(const ReceiveArea&) = delete;

    bool ok() const { return mBase != nullptr; }
    size_t slots() const { return mSlots; }
    uint8_t* slot(size_t index) const { return mBase + index * kStride; }

    // A receive put `bytes` into slot `index`.
    void noteReceived(size_t index, size_t bytes) {
        if (index > 0 && bytes > kPageSize) mTouchedBeyondReserve = true;
    }
    // Gives back the pages of the slots beyond the first that large datagrams touched since the
    // last call (nothing to do, and no system call, when none did). Only between receives: the
    // data there is gone afterwards.
    void trim();

private:
    static constexpr size_t kPageSize = 4096;
    // One datagram, rounded up to whole pages so that every slot starts on a page.
    static constexpr size_t kStride = (kMaxDatagramSize + kPageSize - 1) / kPageSize * kPageSize;

    uint8_t* mBase = nullptr;
    size_t mSlots = 0;
    bool mTouchedBeyondReserve = false;
};

// The buffers of messages of several datagrams, kept for the next ones once their message is
// done: a flood of large messages then reuses the same few buffers (their pages stay mapped,
// nothing is faulted in again) instead of leaving freed buffers behind in the allocator's
// per-thread arenas, where they would make the process grow to several times the memory bound.
// At most kMaxKept are kept; the rest are freed. Created on first use and never destroyed.
class MessageBufferPool {
public:
    // What the pool keeps, at most: the messages of the largest size that the default memory
    // bound holds.
    static constexpr size_t kMaxKept = 8;
    // Smaller buffers are not worth keeping.
    static constexpr size_t kMinKeptCapacity = 128 * 1024;

    static MessageBufferPool& instance();

    // An empty buffer with room for `size` bytes (a kept one when one is large enough). May
    // throw std::bad_alloc.
    std::vector<uint8_t> take(size_t size);
    // Takes `buffer` back (keeps it, or frees it). Never allocates.
    void give(std::vector<uint8_t>&& buffer);

private:
    MessageBufferPool();
    ~MessageBufferPool() = delete;

    Mutex mLock;
    std::vector<std::vector<uint8_t>> mKept GUARDED_BY(mLock);  // room for kMaxKept reserved
};

}  // namespace android::binder_internal
