// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/CallbackThread.h"

#include <pthread.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include <log/log.h>

#include "client/ProxyConnection.h"
#include "runtime/IoLoop.h"

namespace android::binder_internal {

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* threadMain(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

}  // namespace

status_t startDetachedThread(const char* name, std::function<void()> body) {
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart());
    if (start == nullptr) {
        ALOGE("cannot start thread %s: out of memory", name);
        return NO_MEMORY;
    }
    start->name = std::string(name).substr(0, 15);
    start->body = std::move(body);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, threadMain, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        ALOGE("cannot start thread %s: %s", name, strerror(rc));
        return -rc;
    }
    start.release();  // owned by the new thread
    return NO_ERROR;
}

// Runs posted closures one at a time, in order, on a single detached thread that the first post()
// or start() launches. Posters append to mQueue under mLock and signal mPosted; run() takes the
// front entry, then calls and destroys it with the lock released. A closure owns what it captured,
// so a connection or channel lives at least until its turn.
CallbackThread& CallbackThread::instance() {
    static CallbackThread* const sInstance = new CallbackThread();  // never destroyed
    return *sInstance;
}

void CallbackThread::postDeath(std::shared_ptr<ProxyConnection> connection) {
    try {
        post([connection = std::move(connection)] { connection->deliverObituaries(); });
    } catch (const std::bad_alloc&) {
        ALOGE("out of memory: a death notification is lost");
    }
}

void CallbackThread::postRelease(std::shared_ptr<Channel> channel) {
    try {
        // The body is empty because destroying the closure is the work: run() drops the captured
        // reference when it clears the entry.
        post([channel = std::move(channel)] {});
    } catch (const std::bad_alloc&) {
        // Released here, then.
    }
}

bool CallbackThread::startLocked() {
    if (mStarted) return true;
    if (startDetachedThread("binder:callback", [this] { run(); }) != NO_ERROR) {
        ALOGE("cannot start the binder callback thread: death notifications are lost");
        return false;
    }
    // Set only on success, so after a failed start the next post() or start() tries again.
    mStarted = true;
    return true;
}

void CallbackThread::start() {
    LockGuard guard(mLock);
    startLocked();
}

void CallbackThread::post(std::function<void()> work) {
    LockGuard guard(mLock);
    // Without a thread the work is discarded, and its captures are released on the posting thread.
    if (!startLocked()) return;
    try {
        mQueue.push_back(std::move(work));
    } catch (const std::bad_alloc&) {
        // Out of memory: the work (a release, a trim) is dropped here, what it holds with it.
        ALOGE("out of memory: binder callback work dropped");
        return;
    }
    mPosted.notify_one();
}

void CallbackThread::run() {
    UniqueLock lock(mLock);
    for (;;) {
        mPosted.wait(lock.native(), [this]() REQUIRES(mLock) { return !mQueue.empty(); });
        std::function<void()> work = std::move(mQueue.front());
        mQueue.pop_front();
        // Work may itself call post(), which takes mLock and would deadlock if it were still held
        // here.
        lock.unlock();
        work();
        work = nullptr;  // what it holds goes here, outside the lock
        lock.lock();
    }
}

}  // namespace android::binder_internal
