// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/IncomingBounds.h"

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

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

IncomingBounds::Memory& IncomingBounds::Memory::instance() {
    static IncomingBounds::Memory* const sInstance =
            new IncomingBounds::Memory();  // never destroyed
    return *sInstance;
}

IncomingBounds::Memory::Memory()
    : mLimit(std::max<size_t>(kMinimumLimit, static_cast<size_t>(numberFromEnvironment(
                                                     "BINDER_HOST_MEMORY_LIMIT",
                                                     static_cast<int64_t>(kDefaultLimit))))),
      mIncompleteTimeoutMs(numberFromEnvironment("BINDER_HOST_INCOMPLETE_TIMEOUT_MS",
                                                 kDefaultIncompleteTimeoutMs)) {}

size_t IncomingBounds::Memory::limit() const {
    LockGuard guard(mLock);
    return mLimit;
}

void IncomingBounds::Memory::setLimit(size_t bytes) {
    {
        LockGuard guard(mLock);
        mLimit = std::max(bytes, kMinimumLimit);
    }
    release(0);  // a larger bound may let waiters go on
}

int64_t IncomingBounds::Memory::incompleteTimeoutMs() const {
    LockGuard guard(mLock);
    return mIncompleteTimeoutMs;
}

void IncomingBounds::Memory::setIncompleteTimeoutMs(int64_t milliseconds) {
    LockGuard guard(mLock);
    mIncompleteTimeoutMs = std::max<int64_t>(1, milliseconds);
}

bool IncomingBounds::Memory::tryReserve(size_t bytes) {
    LockGuard guard(mLock);
    // Waiters go first: a reader that comes later does not overtake them.
    if (!mWaiters.empty() || mUsed + bytes > mLimit) return false;
    mUsed += bytes;
    mPeakSinceTrim = std::max(mPeakSinceTrim, mUsed);
    return true;
}

bool IncomingBounds::Memory::reserveOrPark(size_t bytes, size_t held, uint64_t id,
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

void IncomingBounds::Memory::release(size_t bytes) {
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

void IncomingBounds::Memory::cancel(uint64_t id) {
    LockGuard guard(mLock);
    mWaiters.erase(std::remove_if(mWaiters.begin(), mWaiters.end(),
                                  [id](const Waiter& w) { return w.id == id; }),
                   mWaiters.end());
}

size_t IncomingBounds::Memory::used() const {
    LockGuard guard(mLock);
    return mUsed;
}

}  // namespace android::binder_internal

namespace android::host_binder {

void setIncomingMemoryLimit(size_t bytes) {
    binder_internal::IncomingBounds::Memory::instance().setLimit(bytes);
}

size_t incomingMemoryLimit() {
    return binder_internal::IncomingBounds::Memory::instance().limit();
}

void setIncompleteMessageTimeout(int64_t milliseconds) {
    binder_internal::IncomingBounds::Memory::instance().setIncompleteTimeoutMs(milliseconds);
}

int64_t incompleteMessageTimeout() {
    return binder_internal::IncomingBounds::Memory::instance().incompleteTimeoutMs();
}

}  // namespace android::host_binder

namespace android::binder_internal {

namespace {

size_t limitFromEnvironment() {
    const char* text = getenv("BINDER_HOST_DESCRIPTOR_LIMIT");
    if (text == nullptr || *text == '\0') return IncomingBounds::Descriptors::defaultLimit();
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (*end != '\0' || value <= 0) {
        ALOGW("ignoring BINDER_HOST_DESCRIPTOR_LIMIT='%s': not a positive number", text);
        return IncomingBounds::Descriptors::defaultLimit();
    }
    return static_cast<size_t>(value);
}

}  // namespace

IncomingBounds::Descriptors& IncomingBounds::Descriptors::instance() {
    static IncomingBounds::Descriptors* const sInstance =
            new IncomingBounds::Descriptors();  // never destroyed
    return *sInstance;
}

IncomingBounds::Descriptors::Descriptors() : mLimit(limitFromEnvironment()) {}

size_t IncomingBounds::Descriptors::defaultLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024 / 4;
    }
    return std::max<size_t>(1, static_cast<size_t>(limit.rlim_cur / 4));
}

void IncomingBounds::Descriptors::setLimit(size_t count) {
    mLimit.store(count == 0 ? defaultLimit() : count, std::memory_order_relaxed);
}

bool IncomingBounds::Descriptors::tryTake(size_t count) {
    size_t held = mHeld.load(std::memory_order_relaxed);
    const size_t bound = limit();
    do {
        if (held + count > bound) return false;
    } while (!mHeld.compare_exchange_weak(held, held + count, std::memory_order_relaxed));
    return true;
}

size_t IncomingBounds::Descriptors::share() const {
    const size_t bound = limit();
    return std::max(kFewDescriptors, (bound - bound / 8) / 2);
}

bool IncomingBounds::Descriptors::tryTake(size_t count, ConnectionCount& connection) {
    const size_t bound = limit();
    const size_t general = bound - bound / 8;
    // Only this connection's reader adds to its count; its messages may give back meanwhile,
    // which only leaves more room.
    const size_t own = connection.load(std::memory_order_relaxed) + count;
    if (own > std::max(kFewDescriptors, general / 2)) return false;  // share()
    const size_t ceiling = own <= kFewDescriptors ? bound : general;
    size_t held = mHeld.load(std::memory_order_relaxed);
    do {
        if (held + count > ceiling) return false;
    } while (!mHeld.compare_exchange_weak(held, held + count, std::memory_order_relaxed));
    connection.fetch_add(count, std::memory_order_relaxed);
    return true;
}

bool IncomingBounds::Descriptors::trySetAside(size_t count) {
    size_t aside = mSetAside.load(std::memory_order_relaxed);
    const size_t bound = limit();
    do {
        if (held() + aside + count > bound) return false;
    } while (!mSetAside.compare_exchange_weak(aside, aside + count, std::memory_order_relaxed));
    return true;
}

}  // namespace android::binder_internal

namespace android::host_binder {

void setIncomingDescriptorLimit(size_t count) {
    binder_internal::IncomingBounds::Descriptors::instance().setLimit(count);
}

size_t incomingDescriptorLimit() {
    return binder_internal::IncomingBounds::Descriptors::instance().limit();
}

}  // namespace android::host_binder
