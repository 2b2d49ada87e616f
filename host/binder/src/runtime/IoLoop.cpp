// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/IoLoop.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include <log/log.h>

#include "runtime/CallbackThread.h"
#include "runtime/Clock.h"

namespace android::binder_internal {

namespace {

constexpr int kMaxEventsPerWait = 64;

// True on the I/O thread only.
thread_local bool sIsIoThread = false;

}  // namespace

IoLoop& IoLoop::instance() {
    static IoLoop* const sInstance = new IoLoop();  // never destroyed: see class comment
    return *sInstance;
}

IoLoop::IoLoop()
    : mEpoll(epoll_create1(EPOLL_CLOEXEC)), mWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!mEpoll.ok() || !mWake.ok()) {
        ALOGE("cannot create the binder I/O loop: %s", strerror(errno));
        mEpoll.reset();
        return;
    }
    // Id 0 is no channel's: it wakes the loop when ticks begin.
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = 0;
    epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mWake.get(), &wake);
    // The callback thread comes with the loop, whose work it takes over (deaths, releases):
    // started here rather than on its first piece of work, the layer's threads are the same
    // whatever the timing of the first connection that ends.
    CallbackThread::instance().start();
    // The thread starts after every member is set and runs until the process exits.
    if (startDetachedThread("binder:io", [this] { run(); }) != NO_ERROR) mEpoll.reset();
}

void IoLoop::applyLocked(uint64_t id, Entry* entry) {
    uint32_t wanted = entry->paused ? 0 : entry->events;
    // Writability alone is watched edge-triggered, so that a hung-up socket that is not read
    // here does not wake the loop again and again.
    if (entry->writable) {
        wanted |= EPOLLOUT;
        if (entry->paused || entry->events == 0) wanted |= EPOLLET;
    }
    if (wanted == 0) {
        if (entry->registered) {
            epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, entry->channel->fd(), nullptr);
            entry->registered = false;
        }
        return;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = id;
    const int op = entry->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(mEpoll.get(), op, entry->channel->fd(), &event) != 0) {
        ALOGE("cannot watch socket %d: %s", entry->channel->fd(), strerror(errno));
        return;
    }
    entry->registered = true;
}

status_t IoLoop::add(const std::shared_ptr<Channel>& channel, uint32_t events) {
    if (!mEpoll.ok()) return NO_INIT;
    LockGuard guard(mLock);
    const uint64_t id = mNextId++;
    channel->setChannelId(id);
    Entry& entry = mChannels[id];
    entry.channel = channel;
    entry.events = events;
    applyLocked(id, &entry);
    if (events != 0 && !entry.registered) {
        mChannels.erase(id);
        return UNKNOWN_ERROR;
    }
    return NO_ERROR;
}

void IoLoop::remove(uint64_t id) {
    std::shared_ptr<Channel> released;  // dropped after the lock, once the loop is done with it
    UniqueLock lock(mLock);
    auto it = mChannels.find(id);
    if (it == mChannels.end()) return;
    if (it->second.registered) {
        epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, it->second.channel->fd(), nullptr);
    }
    released = std::move(it->second.channel);
    mChannels.erase(it);
    if (sIsIoThread) {
        // From inside the channel's own handler: dispatch() gets rid of it afterwards.
        if (mBusyId == id) mBusyRemovedItself = true;
    } else {
        // The I/O thread may be inside this channel's onEvent(): wait for it to leave.
        mIdle.wait(lock.native(), [&]() REQUIRES(mLock) { return mBusyId != id; });
    }
}

void IoLoop::pause(uint64_t id) {
    LockGuard guard(mLock);
    auto it = mChannels.find(id);
    if (it == mChannels.end() || it->second.paused) return;
    it->second.paused = true;
    applyLocked(id, &it->second);
}

void IoLoop::resume(uint64_t id) {
    LockGuard guard(mLock);
    auto it = mChannels.find(id);
    if (it == mChannels.end() || !it->second.paused) return;
    it->second.paused = false;
    applyLocked(id, &it->second);
}

void IoLoop::watchWritable(uint64_t id, bool watch) {
    LockGuard guard(mLock);
    auto it = mChannels.find(id);
    if (it == mChannels.end() || it->second.writable == watch) return;
    it->second.writable = watch;
    applyLocked(id, &it->second);
}

void IoLoop::holdTicks() {
    // The loop may be waiting without a timeout: wake it so that it starts ticking.
    if (mTickHolders.fetch_add(1) == 0 && mWake.ok()) {
        const uint64_t one = 1;
        ssize_t ignored = write(mWake.get(), &one, sizeof(one));
        (void)ignored;
    }
}

void IoLoop::releaseTicks() {
    mTickHolders.fetch_sub(1);
}

void IoLoop::addTickHook(std::function<void(int64_t)> hook) {
    LockGuard guard(mLock);
    mTickHooks.push_back(std::move(hook));
}

void IoLoop::run() {
    sIsIoThread = true;
    epoll_event events[kMaxEventsPerWait];
    int64_t nextTick = 0;
    for (;;) {
        int timeout = -1;
        if (mTickHolders.load() > 0) {
            const int64_t now = Clock::nowMs();
            if (nextTick == 0) nextTick = now + kTickMs;
            timeout = static_cast<int>(std::max<int64_t>(0, nextTick - now));
        } else {
            nextTick = 0;
        }
        int count = epoll_wait(mEpoll.get(), events, kMaxEventsPerWait, timeout);
        if (count < 0) {
            if (errno == EINTR) continue;
            ALOGE("binder I/O loop stopped: epoll_wait failed: %s", strerror(errno));
            return;
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == 0) {
                uint64_t value;
                ssize_t ignored = read(mWake.get(), &value, sizeof(value));
                (void)ignored;
                continue;
            }
            dispatch(events[i].data.u64, events[i].events);
        }
        if (nextTick != 0) {
            const int64_t now = Clock::nowMs();
            if (now >= nextTick) {
                tick(now);
                nextTick = now + kTickMs;
            }
        }
    }
}

void IoLoop::tick(int64_t nowMs) {
    try {
        tickChannels(nowMs);
    } catch (const std::bad_alloc&) {
        ALOGE("out of memory in the binder I/O loop's periodic checks");
    }
}

void IoLoop::tickChannels(int64_t nowMs) {
    std::vector<std::shared_ptr<Channel>> channels;
    std::vector<std::function<void(int64_t)>> hooks;
    {
        LockGuard guard(mLock);
        channels.reserve(mChannels.size());
        for (auto& [id, entry] : mChannels) channels.push_back(entry.channel);
        hooks = mTickHooks;
    }
    for (auto& hook : hooks) {
        try {
            hook(nowMs);
        } catch (const std::bad_alloc&) {
            ALOGE("out of memory in the binder I/O loop's periodic checks");
        }
    }
    for (auto& channel : channels) {
        UniqueLock lock(mLock);
        // Removed by an earlier tick or hook: skip it.
        if (mChannels.find(channel->channelId()) == mChannels.end()) continue;
        mBusyId = channel->channelId();
        lock.unlock();
        try {
            channel->onTick(nowMs);
        } catch (const std::bad_alloc&) {
            channel->onOutOfMemory();
        }
        lock.lock();
        mBusyRemovedItself = false;
        mBusyId = 0;
        mIdle.notify_all();
    }
    // A reference that is the last one goes on the callback thread: it may take user objects
    // with it.
    for (auto& channel : channels) {
        if (channel.use_count() == 1) {
            CallbackThread::instance().postRelease(std::move(channel));
        } else {
            channel.reset();
        }
    }
}

void IoLoop::dispatch(uint64_t id, uint32_t events) {
    std::shared_ptr<Channel> channel;
    {
        LockGuard guard(mLock);
        auto it = mChannels.find(id);
        // Removed or paused after epoll_wait returned: the event is stale.
        if (it == mChannels.end() || !it->second.registered) return;
        channel = it->second.channel;
        mBusyId = id;
    }
    try {
        channel->onEvent(events);
    } catch (const std::bad_alloc&) {
        ALOGE("out of memory handling socket %d", channel->fd());
        channel->onOutOfMemory();
    }
    LockGuard guard(mLock);
    if (mBusyRemovedItself) {
        // A connection that ended: this may be its last reference, which must not go on this
        // thread.
        CallbackThread::instance().postRelease(std::move(channel));
        mBusyRemovedItself = false;
    } else {
        // Dropped before the channel is reported idle, so that a remover waiting in remove()
        // holds the last reference and closes the socket itself.
        channel.reset();
    }
    mBusyId = 0;
    mIdle.notify_all();
}

}  // namespace android::binder_internal
