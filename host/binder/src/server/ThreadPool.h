// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <utils/Errors.h>

namespace android::binder_internal {

class ServerConnection;

// The process's binder threads. They wait together (epoll, each connection armed for one
// thread at a time) on every server connection of the process, and the thread woken for a
// connection reads it and runs its calls itself: a call wakes one thread of this process, not
// two. Calls are only executed on binder threads: the pool's own (started by start() and on
// demand) and threads that join it. Created on first use and never destroyed.
//
// One-way calls to one object run one at a time: a connection runs them only while it holds
// the object's turn; connections that want it while another holds it wait in line and get it
// in that order (fair turns across connections, in arrival order within one).
class ThreadPool {
public:
    // What the pool may start on demand unless told otherwise, as on the platform.
    static constexpr size_t kDefaultMaxThreads = 15;

    static ThreadPool& instance();

    // Starts the first pool thread and allows more on demand. Later calls do nothing.
    void start();
    status_t setMaxThreads(size_t maxThreads);
    // Serves calls on the calling thread, forever.
    void join(bool isMain);

    // Serves `connection` from now on (it is watched at once) until removeConnection().
    status_t addConnection(const std::shared_ptr<ServerConnection>& connection);
    void removeConnection(uint64_t id);
    // Watches a connection again after a turn (each wake-up takes it out of the set).
    void watch(const ServerConnection& connection);

    // The object's one-way turn: taken by `who` when nobody has it (or `who` has it already).
    bool tryAcquireTurn(const BBinder* object, const ServerConnection* who);
    // The same, or else `who` waits in line (and is told by onTurnGranted()).
    bool acquireTurnOrWait(const BBinder* object, const std::shared_ptr<ServerConnection>& who);
    // If connections wait for the turn: `who` (which has it) goes to the back of the line and
    // the front one gets it, and is returned. Otherwise `who` keeps it and null is returned.
    std::shared_ptr<ServerConnection> passTurn(const BBinder* object,
                                               const std::shared_ptr<ServerConnection>& who);
    // Gives the turn up; returns the connection that has it now, if one waited.
    std::shared_ptr<ServerConnection> releaseTurn(const BBinder* object);

private:
    ThreadPool();
    ~ThreadPool() = delete;

    struct Turn {
        const ServerConnection* owner = nullptr;
        std::deque<std::shared_ptr<ServerConnection>> waiting;
    };

    void spawnLocked();
    void serve();
    void tick(int64_t nowMs);

    base::unique_fd mEpoll;

    std::mutex mLock;
    std::map<uint64_t, std::shared_ptr<ServerConnection>> mConnections;  // guarded by mLock
    uint64_t mNextId = 1;                                                // guarded by mLock
    size_t mSpawned = 0;                      // guarded by mLock: threads started on demand
    size_t mMaxSpawned = kDefaultMaxThreads;  // guarded by mLock
    bool mStarted = false;                    // guarded by mLock
    uint32_t mThreadNumber = 0;               // guarded by mLock: for thread names
    int64_t mNoSpawnBeforeMs = 0;             // guarded by mLock: after a failed start
    std::atomic<size_t> mIdle{0};             // threads waiting for a connection

    std::mutex mTurnLock;
    std::unordered_map<const BBinder*, Turn> mTurns;  // guarded by mTurnLock
};

}  // namespace android::binder_internal
