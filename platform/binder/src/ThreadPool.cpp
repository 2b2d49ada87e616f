#define LOG_TAG "HostBinder"

#include "ThreadPool.h"

#include <stdio.h>
#include <unistd.h>

#include <utility>

#include <binder/IBinder.h>
#include <log/log.h>

#include "DetachedThread.h"
#include "ServerConnection.h"

namespace android::binder_internal {

ThreadPool& ThreadPool::instance() {
    static ThreadPool* const sInstance = new ThreadPool();  // never destroyed
    return *sInstance;
}

void ThreadPool::start() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStarted) return;
    mStarted = true;
    char name[16];
    snprintf(name, sizeof(name), "binder:%d_%X", getpid(), mThreadNumber++);
    startDetachedThread(name, [this] { serve(); });
}

status_t ThreadPool::setMaxThreads(size_t maxThreads) {
    std::lock_guard<std::mutex> guard(mLock);
    mMaxSpawned = maxThreads;
    return NO_ERROR;
}

void ThreadPool::join(bool /*isMain*/) {
    serve();
}

void ThreadPool::enqueue(const std::shared_ptr<ServerConnection>& connection,
                         std::vector<Message>* messages) {
    std::lock_guard<std::mutex> guard(mLock);
    const size_t readyBefore = mQueue.readyCount();
    for (Message& message : *messages) {
        mQueue.push(Work{connection, std::move(message)});
        // Every thread is busy with earlier calls (or has yet to wake up for them): start
        // another one while the maximum allows.
        if (mStarted && mQueue.readyCount() > mIdle && mSpawned < mMaxSpawned) spawnLocked();
    }
    messages->clear();
    // One thread for each call that can start now. A one-way call queued behind a call of the
    // same object wakes nobody: the thread running that object's calls takes it next.
    for (size_t i = readyBefore; i < mQueue.readyCount(); ++i) mWorkReady.notify_one();
}

void ThreadPool::spawnLocked() {
    char name[16];
    snprintf(name, sizeof(name), "binder:%d_%X", getpid(), mThreadNumber++);
    if (startDetachedThread(name, [this] { serve(); }) == NO_ERROR) ++mSpawned;
}

void ThreadPool::serve() {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        ++mIdle;
        mWorkReady.wait(lock, [this] { return !mQueue.empty(); });
        --mIdle;
        const BBinder* oneWayObject = nullptr;
        {
            Work work = mQueue.pop();
            lock.unlock();
            if ((work.message.flags & IBinder::FLAG_ONEWAY) != 0) {
                oneWayObject = work.connection->target();
            }
            work.connection->execute(work.message);
            work.connection->onWorkDone();
            // The work, perhaps the last reference to its connection and object, goes here,
            // outside the lock.
        }
        lock.lock();
        if (oneWayObject != nullptr) mQueue.finishOneWay(oneWayObject);
    }
}

}  // namespace android::binder_internal
