// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The I/O thread's loop on its own: what a channel that is paused, resumed or removed gets.

#define LOG_TAG "BinderTest"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include <android-base/unique_fd.h>

#include "runtime/IoLoop.h"

namespace android::binder_internal {
namespace {

using UniqueFd = base::unique_fd;

using namespace std::chrono_literals;

constexpr auto kWait = 20s;

// A channel on the read end of a pipe. Its handler takes what waits, counts the event and, while
// the test holds it, stays inside until released.
class PipeChannel : public Channel {
public:
    PipeChannel() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            mReadEnd = UniqueFd(fds[0]);
            mWriteEnd = UniqueFd(fds[1]);
        }
    }

    bool ok() const { return mReadEnd.ok(); }
    int fd() const override { return mReadEnd.get(); }
    bool makeReadable() { return write(mWriteEnd.get(), "x", 1) == 1; }

    void onEvent(uint32_t /*epollEvents*/) override {
        char buffer[16];
        while (read(mReadEnd.get(), buffer, sizeof(buffer)) > 0) {
        }
        std::unique_lock<std::mutex> lock(mLock);
        ++mEvents;
        mInside = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kWait, [this] { return !mHold; });
        mInside = false;
        mLeft = true;
        mChanged.notify_all();
    }

    // The next events' handlers stay inside until release().
    void hold() {
        std::lock_guard<std::mutex> guard(mLock);
        mHold = true;
    }
    void release() {
        std::lock_guard<std::mutex> guard(mLock);
        mHold = false;
        mChanged.notify_all();
    }
    // Waits until the handler has run `count` times (or is inside for the count-th time).
    bool waitForEvents(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mEvents >= count; });
    }
    int events() {
        std::lock_guard<std::mutex> guard(mLock);
        return mEvents;
    }
    bool left() {
        std::lock_guard<std::mutex> guard(mLock);
        return mLeft && !mInside;
    }

private:
    UniqueFd mReadEnd;
    UniqueFd mWriteEnd;
    std::mutex mLock;
    std::condition_variable mChanged;
    int mEvents = 0;       // guarded by mLock
    bool mHold = false;    // guarded by mLock
    bool mInside = false;  // guarded by mLock
    bool mLeft = false;    // guarded by mLock
};

// A paused channel is not called for what arrives; once resumed it is, for what arrived while it
// was paused too (the listener after a descriptor exhaustion, a client parked at the memory
// bound).
TEST(IoLoopTest, PausedChannelThatIsResumedGetsItsEvents) {
    auto channel = std::make_shared<PipeChannel>();
    ASSERT_TRUE(channel->ok());
    IoLoop& loop = IoLoop::instance();
    ASSERT_EQ(loop.add(channel, EPOLLIN), NO_ERROR);
    const uint64_t id = channel->channelId();

    ASSERT_TRUE(channel->makeReadable());
    ASSERT_TRUE(channel->waitForEvents(1, kWait)) << "a watched channel is not called";

    loop.pause(id);
    ASSERT_TRUE(channel->makeReadable());
    EXPECT_FALSE(channel->waitForEvents(2, 200ms)) << "a paused channel was called";

    loop.resume(id);
    ASSERT_TRUE(channel->waitForEvents(2, kWait))
            << "a resumed channel is not called for what arrived while it was paused";

    // Resumed once more while it is watched already: nothing changes, it is still called.
    loop.resume(id);
    ASSERT_TRUE(channel->makeReadable());
    EXPECT_TRUE(channel->waitForEvents(3, kWait));
    loop.remove(id);
}

// remove() from a thread other than the I/O thread returns only once a handler of the channel
// that is running has returned, so that the caller may close the socket at once: a socket
// closed under a running handler could be a new socket by then, with the same number.
TEST(IoLoopTest, RemoveFromAnotherThreadWaitsForTheRunningHandler) {
    auto channel = std::make_shared<PipeChannel>();
    ASSERT_TRUE(channel->ok());
    IoLoop& loop = IoLoop::instance();
    ASSERT_EQ(loop.add(channel, EPOLLIN), NO_ERROR);
    const uint64_t id = channel->channelId();

    channel->hold();
    ASSERT_TRUE(channel->makeReadable());
    ASSERT_TRUE(channel->waitForEvents(1, kWait)) << "the handler does not run";

    std::future<bool> removed = std::async(std::launch::async, [&] {
        loop.remove(id);
        return channel->left();  // what the remover sees when remove() returns
    });
    EXPECT_EQ(removed.wait_for(300ms), std::future_status::timeout)
            << "remove() returned while the channel's handler was still running";
    channel->release();
    ASSERT_EQ(removed.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(removed.get()) << "remove() returned before the handler had";

    // Removed: what arrives now is not handed to it.
    ASSERT_TRUE(channel->makeReadable());
    EXPECT_FALSE(channel->waitForEvents(2, 200ms));
}

}  // namespace
}  // namespace android::binder_internal
