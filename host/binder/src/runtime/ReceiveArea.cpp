// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/ReceiveArea.h"

#include <sys/mman.h>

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

}  // namespace android::binder_internal
