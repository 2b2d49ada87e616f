#define LOG_TAG "HostBinder"

#include "IoLoop.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>

#include <log/log.h>

#include "CallbackThread.h"
#include "DetachedThread.h"
#include "WireFormat.h"

namespace android::binder_internal {

namespace {

constexpr uint32_t kWatchedEvents = EPOLLIN | EPOLLRDHUP;
constexpr int kMaxEventsPerWait = 64;

// True on the I/O thread only.
thread_local bool sIsIoThread = false;

}  // namespace

IoLoop& IoLoop::instance() {
    static IoLoop* const sInstance = new IoLoop();  // never destroyed: see class comment
    return *sInstance;
}

IoLoop::IoLoop()
    : mEpoll(epoll_create1(EPOLL_CLOEXEC)),
      mScratch(new uint8_t[kScratchDatagrams * kMaxDatagramSize]) {
    if (!mEpoll.ok()) {
        ALOGE("cannot create the binder I/O loop: %s", strerror(errno));
        return;
    }
    // The thread starts after every member is set and runs until the process exits.
    if (startDetachedThread("binder:io", [this] { run(); }) != NO_ERROR) mEpoll.reset();
}

status_t IoLoop::add(const std::shared_ptr<Channel>& channel) {
    if (!mEpoll.ok()) return NO_INIT;
    std::lock_guard<std::mutex> guard(mLock);
    const uint64_t id = mNextId++;
    channel->setChannelId(id);
    epoll_event event{};
    event.events = kWatchedEvents;
    event.data.u64 = id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, channel->fd(), &event) != 0) {
        const int error = errno;
        ALOGE("cannot watch socket %d: %s", channel->fd(), strerror(error));
        return -error;
    }
    mChannels[id].channel = channel;
    return NO_ERROR;
}

void IoLoop::remove(uint64_t id) {
    std::shared_ptr<Channel> released;  // dropped after the lock, once the loop is done with it
    std::unique_lock<std::mutex> lock(mLock);
    auto it = mChannels.find(id);
    if (it == mChannels.end()) return;
    if (it->second.watched) {
        epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, it->second.channel->fd(), nullptr);
    }
    released = std::move(it->second.channel);
    mChannels.erase(it);
    if (sIsIoThread) {
        // From inside the channel's own handler: dispatch() gets rid of it afterwards.
        if (mBusyId == id) mBusyRemovedItself = true;
    } else {
        // The I/O thread may be inside this channel's onEvent(): wait for it to leave.
        mIdle.wait(lock, [&] { return mBusyId != id; });
    }
}

void IoLoop::pause(uint64_t id) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mChannels.find(id);
    if (it == mChannels.end() || !it->second.watched) return;
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, it->second.channel->fd(), nullptr);
    it->second.watched = false;
}

void IoLoop::resume(uint64_t id) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mChannels.find(id);
    if (it == mChannels.end() || it->second.watched) return;
    epoll_event event{};
    event.events = kWatchedEvents;
    event.data.u64 = id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, it->second.channel->fd(), &event) != 0) {
        ALOGE("cannot watch socket %d again: %s", it->second.channel->fd(), strerror(errno));
        return;
    }
    it->second.watched = true;
}

void IoLoop::run() {
    sIsIoThread = true;
    epoll_event events[kMaxEventsPerWait];
    for (;;) {
        int count = epoll_wait(mEpoll.get(), events, kMaxEventsPerWait, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            ALOGE("binder I/O loop stopped: epoll_wait failed: %s", strerror(errno));
            return;
        }
        for (int i = 0; i < count; ++i) dispatch(events[i].data.u64, events[i].events);
    }
}

void IoLoop::dispatch(uint64_t id, uint32_t events) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mChannels.find(id);
        // Removed or paused after epoll_wait returned: the event is stale.
        if (it == mChannels.end() || !it->second.watched) return;
        channel = it->second.channel;
        mBusyId = id;
    }
    channel->onEvent(events, mScratch.get(), kScratchDatagrams * kMaxDatagramSize);
    std::lock_guard<std::mutex> guard(mLock);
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
