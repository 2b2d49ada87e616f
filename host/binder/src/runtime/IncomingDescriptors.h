// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <atomic>

namespace android::binder_internal {

// The process-wide bound on file descriptors held in incoming messages (see
// <binder/HostBinderLimits.h>): from their receive until their message has run or is dropped,
// whether it is still being assembled, waits for its turn or is a reply not yet handed to its
// caller. A connection whose message would pass it is closed, so that no peer can take the
// descriptors the process needs for its own work (its files, new connections). Lock-free.
// Created on first use and never destroyed.
//
// The bound is shared fairly among connections, as memory is: no connection holds more than
// its share (half of what is left beside the reserve), and the last eighth of the bound is a
// reserve that only a connection holding few descriptors (kFewDescriptors, with the new ones)
// may take from. So a connection that holds none can always hand over a message with a few
// descriptors (a dump's pipe) while others hold all they may; the connection that would pass
// its share, or reach into the reserve holding many, is the one refused.
class IncomingDescriptors {
public:
    static IncomingDescriptors& instance();

    size_t limit() const { return mLimit.load(std::memory_order_relaxed); }
    // 0 stands for the default: a quarter of the soft RLIMIT_NOFILE at this moment.
    void setLimit(size_t count);

    // A connection's own count of the descriptors its messages hold, shared with its messages.
    using ConnectionCount = std::atomic<size_t>;

    // The most a connection counts with the new ones that may reach into the reserve.
    static constexpr size_t kFewDescriptors = 4;

    // Counts `count` more: false (nothing counted) when that would pass the bound.
    bool tryTake(size_t count);
    // Counts `count` more for the connection of `connection` (and in it): false (nothing
    // counted) when that would pass the bound, the connection's share, or reach into the
    // reserve for a connection that would hold more than kFewDescriptors.
    bool tryTake(size_t count, ConnectionCount& connection);
    // What is kept for connections that hold few, and the most one connection holds, at the
    // bound of this moment.
    size_t reserve() const { return limit() / 8; }
    size_t share() const;
    // Counts `count` more whatever the bound (descriptors already counted elsewhere move here).
    void take(size_t count) { mHeld.fetch_add(count, std::memory_order_relaxed); }
    void release(size_t count) { mHeld.fetch_sub(count, std::memory_order_relaxed); }

    size_t held() const { return mHeld.load(std::memory_order_relaxed); }

    // A receive of several datagrams may bring up to `count` descriptors before they can be
    // counted: true (and set aside) only while they fit in the bound beside those held and those
    // set aside for other such receives. What is set aside never makes tryTake() fail: it only
    // keeps such receives from bringing in more than the bound at once.
    bool trySetAside(size_t count);
    void releaseSetAside(size_t count) { mSetAside.fetch_sub(count, std::memory_order_relaxed); }

    // A quarter of the soft RLIMIT_NOFILE (at least 1).
    static size_t defaultLimit();

private:
    IncomingDescriptors();
    ~IncomingDescriptors() = delete;

    std::atomic<size_t> mLimit;
    std::atomic<size_t> mHeld{0};
    std::atomic<size_t> mSetAside{0};
};

}  // namespace android::binder_internal
