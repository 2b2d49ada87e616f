// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/Mutex.h"

namespace android::binder_internal {

// The bounds on what peers make this process hold for their incoming messages (see
// <binder/HostBinderLimits.h>): the bytes of messages of several datagrams (Memory) and the
// descriptors that came with messages (Descriptors), each process-wide and shared fairly among
// connections, and what one message counts against them (Share), given back when it is done.
class IncomingBounds {
public:
    // The process-wide bound on bytes held for incoming messages (see <binder/HostBinderLimits.h>):
    // messages of several datagrams, counted whole from their first datagram until they have run
    // (or are dropped). A message of one datagram is handled from the receiving thread's own buffer
    // and counts nothing here, so it is always taken at once. A reader that finds no room parks: it
    // stops reading its socket and is resumed, once memory comes back, with its room already
    // reserved for it. Parked readers resume by the bytes they hold, fewest first, and in the order
    // they parked among equals: a connection that holds nothing never waits behind one that holds
    // a message. Created on first use and never destroyed.
    class Memory {
    public:
        static Memory& instance();

        size_t limit() const;
        void setLimit(size_t bytes);
        int64_t incompleteTimeoutMs() const;
        void setIncompleteTimeoutMs(int64_t milliseconds);

        // Reserves `bytes` for a reader that holds `held` bytes already: true, or false after
        // having queued `resume` (called on some thread once `bytes` are reserved for the caller,
        // with the lock not held) when there is no room. `id` names the waiter for cancel().
        bool reserveOrPark(size_t bytes, size_t held, uint64_t id, std::function<void()> resume);
        // Reserves without waiting: false when there is no room, or when readers wait (a newcomer
        // does not overtake them).
        bool tryReserve(size_t bytes);
        void release(size_t bytes);
        // Forgets a parked waiter (its connection closed). Its resume is not called.
        void cancel(uint64_t id);

        size_t used() const;

    private:
        Memory();
        ~Memory() = delete;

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
    class Descriptors {
    public:
        static Descriptors& instance();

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
        // counted: true (and set aside) only while they fit in the bound beside those held and
        // those set aside for other such receives. What is set aside never makes tryTake() fail: it
        // only keeps such receives from bringing in more than the bound at once.
        bool trySetAside(size_t count);
        void releaseSetAside(size_t count) {
            mSetAside.fetch_sub(count, std::memory_order_relaxed);
        }

        // A quarter of the soft RLIMIT_NOFILE (at least 1).
        static size_t defaultLimit();

    private:
        Descriptors();
        ~Descriptors() = delete;

        std::atomic<size_t> mLimit;
        std::atomic<size_t> mHeld{0};
        std::atomic<size_t> mSetAside{0};
    };

    // What one incoming message counts against the process's bounds (Memory,
    // Descriptors): given back when the share is destroyed or reset, so that every path
    // that drops or finishes a message gives back what it held. Move-only.
    class Share {
    public:
        Share() = default;
        ~Share() { reset(); }
        Share(Share&& other) noexcept
            : mBytes(std::exchange(other.mBytes, 0)),
              mDescriptors(std::exchange(other.mDescriptors, 0)),
              mConnection(std::move(other.mConnection)) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                reset();
                mBytes = std::exchange(other.mBytes, 0);
                mDescriptors = std::exchange(other.mDescriptors, 0);
                mConnection = std::move(other.mConnection);
            }
            return *this;
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Takes over what `other` (a share of the same connection) counts.
        void absorb(Share&& other) {
            mBytes += std::exchange(other.mBytes, 0);
            mDescriptors += std::exchange(other.mDescriptors, 0);
            if (mConnection == nullptr) mConnection = std::move(other.mConnection);
            other.mConnection.reset();
        }
        // Adds what the caller has counted already: in the process's bound, and for descriptors
        // also in their connection's count (Descriptors::tryTake()).
        void addBytes(size_t bytes) { mBytes += bytes; }
        void addDescriptors(size_t count,
                            std::shared_ptr<Descriptors::ConnectionCount> connection) {
            mDescriptors += count;
            mConnection = std::move(connection);
        }

        size_t bytes() const { return mBytes; }
        size_t descriptors() const { return mDescriptors; }

        void reset() {
            if (mBytes > 0) IncomingBounds::memory().release(std::exchange(mBytes, 0));
            if (mDescriptors > 0) {
                if (mConnection != nullptr) {
                    mConnection->fetch_sub(mDescriptors, std::memory_order_relaxed);
                }
                IncomingBounds::descriptors().release(std::exchange(mDescriptors, 0));
            }
            mConnection.reset();
        }

    private:
        size_t mBytes = 0;
        size_t mDescriptors = 0;
        std::shared_ptr<Descriptors::ConnectionCount> mConnection;  // null without descriptors
    };

    static Memory& memory() { return Memory::instance(); }
    static Descriptors& descriptors() { return Descriptors::instance(); }

    IncomingBounds() = delete;
};

}  // namespace android::binder_internal
