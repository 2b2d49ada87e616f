// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

#include "runtime/Mutex.h"

namespace android::binder_internal {

// A socket watched by the IoLoop: a listening socket, the client end of a proxy, or the
// outgoing side of a server connection.
class Channel {
public:
    virtual ~Channel() = default;

    virtual int fd() const = 0;

    // Called on the I/O thread when the socket is ready as asked (readable, writable, hung up).
    // The handler must never block.
    virtual void onEvent(uint32_t epollEvents) = 0;

    // Called on the I/O thread a few times a second (see IoLoop::kTickMs) while the loop has
    // reasons to tick: for timeouts and checks that no socket event brings.
    virtual void onTick(int64_t /*nowMs*/) {}

    // The handler ran out of memory (std::bad_alloc): the channel gives up what it was doing,
    // so that the process goes on.
    virtual void onOutOfMemory() {}

    // The id the IoLoop gave this channel (0 until added). Set once, before the loop can call
    // onEvent(); read only afterwards.
    uint64_t channelId() const { return mChannelId; }
    void setChannelId(uint64_t id) { mChannelId = id; }

private:
    uint64_t mChannelId = 0;
};

// The process's one I/O thread: waits (epoll) on every listening socket and proxy of the
// process, and on server connections whose replies wait for room, and calls the channel's
// onEvent(). Incoming calls are not read here: binder threads read server connections
// themselves (ThreadPool). Handlers never block, so the loop never waits on anything but its
// sockets. Created on first use and never destroyed.
class IoLoop {
public:
    static constexpr int kTickMs = 250;

    static IoLoop& instance();

    // Starts watching `channel` for `events` (EPOLLIN, EPOLLRDHUP, ...; 0: nothing until
    // watchWritable()) and gives it an id (also available as channel->channelId()).
    status_t add(const std::shared_ptr<Channel>& channel, uint32_t events);

    // Stops watching the channel and forgets it. When this returns (on any thread) the loop no
    // longer uses the channel, so its socket may be closed at once. Removing an unknown id
    // does nothing.
    void remove(uint64_t id);

    // Stops reading the channel for a while (the socket's buffer then holds what arrives), or
    // starts again. Both do nothing for an id that was removed.
    void pause(uint64_t id);
    void resume(uint64_t id);
    // Adds EPOLLOUT to what the channel is watched for, or takes it away.
    void watchWritable(uint64_t id, bool watch);

    // While at least one holder wants ticks, every channel's onTick() runs every kTickMs.
    void holdTicks();
    void releaseTicks();
    // Runs `hook` on every tick (for the service manager's checks); never removed.
    void addTickHook(std::function<void(int64_t)> hook);

private:
    IoLoop();
    ~IoLoop() = delete;

    struct Entry {
        std::shared_ptr<Channel> channel;
        uint32_t events = 0;  // what the channel asked for
        bool paused = false;
        bool writable = false;    // EPOLLOUT asked for
        bool registered = false;  // in the epoll set
    };

    void run();
    void dispatch(uint64_t id, uint32_t events);
    void tick(int64_t nowMs);
    void tickChannels(int64_t nowMs);
    // Brings the epoll registration in line with what the entry asks for.
    void applyLocked(uint64_t id, Entry* entry) REQUIRES(mLock);

    base::unique_fd mEpoll;  // set in the constructor; reset there when the thread cannot start
    base::unique_fd mWake;   // an eventfd in the epoll set, for holdTicks()

    Mutex mLock;
    std::condition_variable mIdle;
    std::map<uint64_t, Entry> mChannels GUARDED_BY(mLock);
    uint64_t mNextId GUARDED_BY(mLock) = 1;
    uint64_t mBusyId GUARDED_BY(mLock) = 0;             // the channel in onEvent(), or 0
    bool mBusyRemovedItself GUARDED_BY(mLock) = false;  // its handler removed it
    std::vector<std::function<void(int64_t)>> mTickHooks GUARDED_BY(mLock);
    std::atomic<int> mTickHolders{0};
};

}  // namespace android::binder_internal
