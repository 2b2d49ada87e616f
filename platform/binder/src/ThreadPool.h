#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <utils/Errors.h>

#include "WorkQueue.h"

namespace android::binder_internal {

// The process's binder threads and the calls waiting for them. Calls are only executed on
// binder threads: the pool's own (started by start() and on demand) and threads that join it.
// Created on first use and never destroyed.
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

    // Called by the I/O thread with the complete transactions of one connection, in arrival
    // order; takes them all (the vector is left empty).
    void enqueue(const std::shared_ptr<ServerConnection>& connection,
                 std::vector<Message>* messages);

private:
    ThreadPool() = default;
    ~ThreadPool() = delete;

    void spawnLocked();
    void serve();

    std::mutex mLock;
    std::condition_variable mWorkReady;
    WorkQueue mQueue;                         // guarded by mLock
    size_t mIdle = 0;                         // guarded by mLock: threads waiting for work
    size_t mSpawned = 0;                      // guarded by mLock: threads started on demand
    size_t mMaxSpawned = kDefaultMaxThreads;  // guarded by mLock
    bool mStarted = false;                    // guarded by mLock
    uint32_t mThreadNumber = 0;               // guarded by mLock: for thread names
};

}  // namespace android::binder_internal
