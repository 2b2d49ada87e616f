// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <vector>

#include "runtime/Mutex.h"

namespace android::binder_internal {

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
