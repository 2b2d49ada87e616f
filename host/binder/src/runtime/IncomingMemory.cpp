// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/IncomingMemory.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>

#include <binder/HostBinderLimits.h>
#include <log/log.h>

#include "runtime/CallbackThread.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

namespace {

constexpr size_t kDefaultLimit = 8 * 1024 * 1024;
// One message of the largest size and one more datagram: a smaller bound could never take a
// message of the largest size.
constexpr size_t kMinimumLimit = kMaxDataSize + kMaxDatagramSize;
constexpr int64_t kDefaultIncompleteTimeoutMs = 10000;
// After a flood that held this much, the memory given back is returned to the system too.
constexpr size_t kTrimAfter = 2 * 1024 * 1024;

int64_t numberFromEnvironment(const char* name, int64_t fallback) {
    const char* text = getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (*end != '\0' || value <= 0) {
        ALOGW("ignoring %s='%s': not a positive number", name, text);
        return fallback;
    }
    return value;
}

}  // namespace

IncomingMemory& IncomingMemory::instance() {
    static IncomingMemory* const sInstance = new IncomingMemory();  // never destroyed
    return *sInstance;
}

IncomingMemory::IncomingMemory()
    : mLimit(std::max<size_t>(kMinimumLimit, static_cast<size_t>(numberFromEnvironment(
                                                     "BINDER_HOST_MEMORY_LIMIT",
                                                     static_cast<int64_t>(kDefaultLimit))))),
      mIncompleteTimeoutMs(numberFromEnvironment("BINDER_HOST_INCOMPLETE_TIMEOUT_MS",
                                                 kDefaultIncompleteTimeoutMs)) {}

size_t IncomingMemory::limit() const {
    LockGuard guard(mLock);
    return mLimit;
}

void IncomingMemory::setLimit(size_t bytes) {
    {
        LockGuard guard(mLock);
        mLimit = std::max(bytes, kMinimumLimit);
    }
    release(0);  // a larger bound may let waiters go on
}

int64_t IncomingMemory::incompleteTimeoutMs() const {
    LockGuard guard(mLock);
    return mIncompleteTimeoutMs;
}

void IncomingMemory::setIncompleteTimeoutMs(int64_t milliseconds) {
    LockGuard guard(mLock);
    mIncompleteTimeoutMs = std::max<int64_t>(1, milliseconds);
}

bool IncomingMemory::tryReserve(size_t bytes) {
    LockGuard guard(mLock);
    // Waiters go first: a reader that comes later does not overtake them.
    if (!mWaiters.empty() || mUsed + bytes > mLimit) return false;
    mUsed += bytes;
    mPeakSinceTrim = std::max(mPeakSinceTrim, mUsed);
    return true;
}

bool IncomingMemory::reserveOrPark(size_t bytes, size_t held, uint64_t id,
                                   std::function<void()> resume) {
    LockGuard guard(mLock);
    if (mWaiters.empty() && mUsed + bytes <= mLimit) {
        mUsed += bytes;
        mPeakSinceTrim = std::max(mPeakSinceTrim, mUsed);
        return true;
    }
    // Behind every waiter that holds as little or less, ahead of those that hold more.
    auto at = std::find_if(mWaiters.begin(), mWaiters.end(),
                           [held](const Waiter& w) { return w.held > held; });
    mWaiters.insert(at, Waiter{id, bytes, held, std::move(resume)});
    return false;
}

void IncomingMemory::release(size_t bytes) {
    // Waiters are resumed one at a time, outside the lock, without collecting them first: this
    // runs when memory is short too, and must not allocate.
    bool trim = false;
    {
        LockGuard guard(mLock);
        mUsed -= std::min(bytes, mUsed);
    }
    for (;;) {
        std::function<void()> resume;
        {
            LockGuard guard(mLock);
            if (!mWaiters.empty() && mUsed + mWaiters.front().bytes <= mLimit) {
                mUsed += mWaiters.front().bytes;
                resume = std::move(mWaiters.front().resume);
                mWaiters.pop_front();
            } else {
                mPeakSinceTrim = std::max(mPeakSinceTrim, mUsed);
                if (mUsed == 0 && mPeakSinceTrim >= kTrimAfter) {
                    mPeakSinceTrim = 0;
                    trim = true;
                }
                break;
            }
        }
        resume();
    }
    // glibc keeps freed message buffers for reuse (and raises its mmap threshold after freeing
    // large ones); once a flood is over, what it keeps goes back to the system.
    if (trim) CallbackThread::instance().post([] { malloc_trim(0); });
}

void IncomingMemory::cancel(uint64_t id) {
    LockGuard guard(mLock);
    mWaiters.erase(std::remove_if(mWaiters.begin(), mWaiters.end(),
                                  [id](const Waiter& w) { return w.id == id; }),
                   mWaiters.end());
}

size_t IncomingMemory::used() const {
    LockGuard guard(mLock);
    return mUsed;
}

}  // namespace android::binder_internal

namespace android::host_binder {

void setIncomingMemoryLimit(size_t bytes) {
    binder_internal::IncomingMemory::instance().setLimit(bytes);
}

size_t incomingMemoryLimit() {
    return binder_internal::IncomingMemory::instance().limit();
}

void setIncompleteMessageTimeout(int64_t milliseconds) {
    binder_internal::IncomingMemory::instance().setIncompleteTimeoutMs(milliseconds);
}

int64_t incompleteMessageTimeout() {
    return binder_internal::IncomingMemory::instance().incompleteTimeoutMs();
}

}  // namespace android::host_binder
