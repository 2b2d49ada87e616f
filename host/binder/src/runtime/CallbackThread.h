// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <utils/Errors.h>

#include "runtime/Mutex.h"

namespace android::binder_internal {

class Channel;
class ProxyConnection;

// Starts a detached thread named `name` (at most 15 characters) running `body`: the callback
// thread, the I/O thread and the binder threads, which run until the process exits. Returns
// -errno when the thread cannot be created.
status_t startDetachedThread(const char* name, std::function<void()> body);

// The layer's thread for work that may run user code and must not run on the I/O thread:
// death notifications, so that a client process hears of deaths whether or not it runs a
// thread pool, and the release of connections the I/O thread closed, whose last reference may
// take a registered object with it (and its destructor might make binder calls, whose replies
// only the I/O thread can read). Work runs in the order it was posted. Started on first use
// and never destroyed.
class CallbackThread {
public:
    static CallbackThread& instance();

    // Has `connection` call its death recipients.
    void postDeath(std::shared_ptr<ProxyConnection> connection);
    // Drops `channel` (perhaps its last reference) on this thread.
    void postRelease(std::shared_ptr<Channel> channel);
    // Runs `work` on this thread, after what was posted before.
    void post(std::function<void()> work);
    // Starts the thread now, if it is not running yet, so that the process's set of layer
    // threads does not depend on when the first piece of work happens to come.
    void start();

private:
    CallbackThread() = default;
    ~CallbackThread() = delete;
    void run();
    // False when the thread cannot start. Requires mLock.
    bool startLocked() REQUIRES(mLock);

    Mutex mLock;
    std::condition_variable mPosted;
    std::deque<std::function<void()>> mQueue GUARDED_BY(mLock);
    bool mStarted GUARDED_BY(mLock) = false;
};

}  // namespace android::binder_internal
