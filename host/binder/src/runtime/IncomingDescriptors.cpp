// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/IncomingDescriptors.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>

#include <binder/HostBinderLimits.h>
#include <log/log.h>

namespace android::binder_internal {

namespace {

// Keeps two lock-free counts against one adjustable bound: descriptors held, and room set aside
// for receives whose descriptors are not counted yet. tryTake() checks the first alone,
// trySetAside() the sum of both. The bound comes from the environment or from a quarter of the
// soft descriptor limit, until setLimit() replaces it.
size_t limitFromEnvironment() {
    const char* text = getenv("BINDER_HOST_DESCRIPTOR_LIMIT");
    if (text == nullptr || *text == '\0') return IncomingDescriptors::defaultLimit();
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    // Text after the digits refuses the whole value: "64k" gives the default, not 64.
    if (*end != '\0' || value <= 0) {
        ALOGW("ignoring BINDER_HOST_DESCRIPTOR_LIMIT='%s': not a positive number", text);
        return IncomingDescriptors::defaultLimit();
    }
    return static_cast<size_t>(value);
}

}  // namespace

IncomingDescriptors& IncomingDescriptors::instance() {
    static IncomingDescriptors* const sInstance = new IncomingDescriptors();  // never destroyed
    return *sInstance;
}

IncomingDescriptors::IncomingDescriptors() : mLimit(limitFromEnvironment()) {}

size_t IncomingDescriptors::defaultLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024 / 4;
    }
    // A soft limit of 1024 gives 256; one below 4 would give 0, hence the floor of 1.
    return std::max<size_t>(1, static_cast<size_t>(limit.rlim_cur / 4));
}

void IncomingDescriptors::setLimit(size_t count) {
    // A bound set below the held count takes nothing back; tryTake() just fails until enough is
    // released.
    mLimit.store(count == 0 ? defaultLimit() : count, std::memory_order_relaxed);
}

bool IncomingDescriptors::tryTake(size_t count) {
    size_t held = mHeld.load(std::memory_order_relaxed);
    const size_t bound = limit();
    // A failed exchange reloads `held`, so the bound is checked again with the fresh count.
    do {
        if (held + count > bound) return false;
    } while (!mHeld.compare_exchange_weak(held, held + count, std::memory_order_relaxed));
    return true;
}

size_t IncomingDescriptors::share() const {
    const size_t bound = limit();
    return std::max(kFewDescriptors, (bound - bound / 8) / 2);
}

bool IncomingDescriptors::tryTake(size_t count, ConnectionCount& connection) {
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

bool IncomingDescriptors::trySetAside(size_t count) {
    size_t aside = mSetAside.load(std::memory_order_relaxed);
    const size_t bound = limit();
    do {
        // With a bound of 256, 200 held and 40 aside, 16 more fit and 17 do not.
        if (held() + aside + count > bound) return false;
    } while (!mSetAside.compare_exchange_weak(aside, aside + count, std::memory_order_relaxed));
    return true;
}

}  // namespace android::binder_internal

namespace android::host_binder {

void setIncomingDescriptorLimit(size_t count) {
    binder_internal::IncomingDescriptors::instance().setLimit(count);
}

size_t incomingDescriptorLimit() {
    return binder_internal::IncomingDescriptors::instance().limit();
}

}  // namespace android::host_binder
