// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/ReceiveArea.h"

#include <sys/mman.h>

#include <utility>

#include <log/log.h>

namespace android::binder_internal {

ReceiveArea::ReceiveArea(size_t slots) {
    if (slots == 0) return;
    // Mapped rather than allocated: its pages are taken only where datagrams land, and trim()
    // can give them back without the allocator's knowledge.
    void* base = mmap(nullptr, slots * kStride, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (base == MAP_FAILED) return;
    mBase = static_cast<uint8_t*>(base);
    mSlots = slots;
}

ReceiveArea::~ReceiveArea() {
    if (mBase != nullptr) munmap(mBase, mSlots * kStride);
}

void ReceiveArea::trim() {
    if (!mTouchedBeyondReserve) return;
    mTouchedBeyondReserve = false;
    if (madvise(slot(1), (mSlots - 1) * kStride, MADV_DONTNEED) != 0) {
        ALOGW("cannot give back a binder thread's receive pages");
    }
}

MessageBufferPool& MessageBufferPool::instance() {
    static MessageBufferPool* const sInstance = new MessageBufferPool();  // never destroyed
    return *sInstance;
}

MessageBufferPool::MessageBufferPool() {
    mKept.reserve(kMaxKept);
}

std::vector<uint8_t> MessageBufferPool::take(size_t size) {
    std::vector<uint8_t> buffer;
    if (size >= kMinKeptCapacity) {
        LockGuard guard(mLock);
        for (size_t i = 0; i < mKept.size(); ++i) {
            if (mKept[i].capacity() < size) continue;
            buffer = std::move(mKept[i]);
            mKept[i] = std::move(mKept.back());
            mKept.pop_back();
            break;
        }
    }
    buffer.clear();
    buffer.reserve(size);
    return buffer;
}

void MessageBufferPool::give(std::vector<uint8_t>&& buffer) {
    std::vector<uint8_t> dropped;  // freed after the lock
    if (buffer.capacity() < kMinKeptCapacity) return;
    LockGuard guard(mLock);
    if (mKept.size() < kMaxKept) {
        mKept.push_back(std::move(buffer));
    } else {
        dropped = std::move(buffer);
    }
}

}  // namespace android::binder_internal
