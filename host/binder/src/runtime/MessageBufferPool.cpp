// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/MessageBufferPool.h"

#include <utility>

namespace android::binder_internal {

// Recycles large byte vectors between messages: take() moves a kept buffer out under the lock or
// allocates a new one, and give() moves it back while there is room.
MessageBufferPool& MessageBufferPool::instance() {
    static MessageBufferPool* const sInstance = new MessageBufferPool();  // never destroyed
    return *sInstance;
}

MessageBufferPool::MessageBufferPool() {
    // give() checks the count against kMaxKept first, so its push_back stays within this room and
    // never reallocates.
    mKept.reserve(kMaxKept);
}

std::vector<uint8_t> MessageBufferPool::take(size_t size) {
    std::vector<uint8_t> buffer;
    if (size >= kMinKeptCapacity) {
        LockGuard guard(mLock);
        for (size_t i = 0; i < mKept.size(); ++i) {
            if (mKept[i].capacity() < size) continue;
            buffer = std::move(mKept[i]);
            // The last buffer fills the gap, as order in the pool does not matter.
            mKept[i] = std::move(mKept.back());
            mKept.pop_back();
            break;
        }
    }
    buffer.clear();
    // Does nothing for a kept buffer, whose capacity survives clear(); otherwise allocates, with
    // the lock already released.
    buffer.reserve(size);
    return buffer;
}

void MessageBufferPool::give(std::vector<uint8_t>&& buffer) {
    std::vector<uint8_t> dropped;  // freed after the lock
    // A small buffer is not moved from: its memory stays with the caller's vector.
    if (buffer.capacity() < kMinKeptCapacity) return;
    LockGuard guard(mLock);
    if (mKept.size() < kMaxKept) {
        mKept.push_back(std::move(buffer));
    } else {
        dropped = std::move(buffer);
    }
}

}  // namespace android::binder_internal
