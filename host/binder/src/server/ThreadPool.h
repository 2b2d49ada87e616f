// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

#include "runtime/Mutex.h"

namespace android::binder_internal {

class ServerConnection;

// The process's binder threads. They wait together (epoll, each connection armed for one
// thread at a time) on every server connection of the process, and the thread woken for a
// connection reads it and runs its calls itself: a call wakes one thread of this process, not
// two. Calls are only executed on binder threads: the pool's own (started by start() and on
// demand) and threads that join it. The pool only runs the threads: what a thread does with a
// connection is the connection's (ServerConnection), and who runs an object's one-way calls
// next is OneWayTurns'. Created on first use and never destroyed.
class ThreadPool {
public:
    // What the pool may start on demand unless told otherwise, as on the platform.
    static constexpr size_t kDefaultMaxThreads = 15;

    static ThreadPool& instance();

    // Starts the first pool thread and allows more on demand. Later calls do nothing.
    void start() EXCLUDES(mLock);
    status_t setMaxThreads(size_t maxThreads) EXCLUDES(mLock);
    // Serves calls on the calling thread, forever.
    void join(bool isMain);

    // Serves `connection` from now on (it is watched at once) until removeConnection().
    status_t addConnection(const std::shared_ptr<ServerConnection>& connection) EXCLUDES(mLock);
    void removeConnection(uint64_t id) EXCLUDES(mLock);
    // Watches a connection again after a turn (each wake-up takes it out of the set).
    void watch(const ServerConnection& connection);

private:
    ThreadPool();
    ~ThreadPool() = delete;

    void spawnLocked() REQUIRES(mLock);
    void serve();
    void tick(int64_t nowMs) EXCLUDES(mLock);

    base::unique_fd mEpoll;

    Mutex mLock;
    std::map<uint64_t, std::shared_ptr<ServerConnection>> mConnections GUARDED_BY(mLock);
    uint64_t mNextId GUARDED_BY(mLock) = 1;
    size_t mSpawned GUARDED_BY(mLock) = 0;  // threads started on demand
    size_t mMaxSpawned GUARDED_BY(mLock) = kDefaultMaxThreads;
    bool mStarted GUARDED_BY(mLock) = false;
    uint32_t mThreadNumber GUARDED_BY(mLock) = 0;    // for thread names
    int64_t mNoSpawnBeforeMs GUARDED_BY(mLock) = 0;  // after a failed start
    std::atomic<size_t> mIdle{0};                    // threads waiting for a connection
};

}  // namespace android::binder_internal
