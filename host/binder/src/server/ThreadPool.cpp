// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "server/ThreadPool.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <log/log.h>

#include "runtime/CallbackThread.h"
#include "runtime/Clock.h"
#include "runtime/ExitGate.h"
#include "runtime/IoLoop.h"
#include "runtime/ReceiveArea.h"
#include "server/ServerConnection.h"
#include "wire/SocketIo.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

namespace {

constexpr uint32_t kServedEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
constexpr int64_t kSpawnRetryMs = 1000;

}  // namespace

ThreadPool& ThreadPool::instance() {
    static ThreadPool* const sInstance = new ThreadPool();  // never destroyed
    return *sInstance;
}

ThreadPool::ThreadPool() : mEpoll(epoll_create1(EPOLL_CLOEXEC)) {
    if (!mEpoll.ok()) ALOGE("cannot create the binder threads' poll set: %s", strerror(errno));
    IoLoop::instance().addTickHook([this](int64_t nowMs) { tick(nowMs); });
}

void ThreadPool::start() {
    ExitGate::arm();
    LockGuard guard(mLock);
    if (mStarted) return;
    mStarted = true;
    char name[16];
    snprintf(name, sizeof(name), "binder:%d_%X", getpid(), mThreadNumber++);
    startDetachedThread(name, [this] { serve(); });
}

status_t ThreadPool::setMaxThreads(size_t maxThreads) {
    LockGuard guard(mLock);
    mMaxSpawned = maxThreads;
    return NO_ERROR;
}

void ThreadPool::join(bool /*isMain*/) {
    ExitGate::arm();
    serve();
}

status_t ThreadPool::addConnection(const std::shared_ptr<ServerConnection>& connection) {
    if (!mEpoll.ok()) return NO_INIT;
    LockGuard guard(mLock);
    const uint64_t id = mNextId++;
    connection->setId(id);
    mConnections[id] = connection;
    epoll_event event{};
    event.events = kServedEvents;
    event.data.u64 = id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, connection->fd(), &event) != 0) {
        const int error = errno;
        ALOGE("cannot serve socket %d: %s", connection->fd(), strerror(error));
        mConnections.erase(id);
        return -error;
    }
    return NO_ERROR;
}

void ThreadPool::removeConnection(uint64_t id) {
    std::shared_ptr<ServerConnection> removed;  // dropped after the lock
    LockGuard guard(mLock);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return;
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, it->second->fd(), nullptr);
    removed = std::move(it->second);
    mConnections.erase(it);
}

void ThreadPool::watch(const ServerConnection& connection) {
    epoll_event event{};
    event.events = kServedEvents;
    event.data.u64 = connection.id();
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_MOD, connection.fd(), &event) != 0 && errno != ENOENT) {
        ALOGE("cannot serve socket %d again: %s", connection.fd(), strerror(errno));
    }
}

void ThreadPool::spawnLocked() {
    // After a failure (no memory or no threads left), at most one attempt a second.
    const int64_t now = Clock::nowMs();
    if (now < mNoSpawnBeforeMs) return;
    char name[16];
    snprintf(name, sizeof(name), "binder:%d_%X", getpid(), mThreadNumber++);
    if (startDetachedThread(name, [this] { serve(); }) == NO_ERROR) {
        ++mSpawned;
    } else {
        mNoSpawnBeforeMs = now + kSpawnRetryMs;
    }
}

void ThreadPool::tick(int64_t nowMs) {
    std::vector<std::shared_ptr<ServerConnection>> connections;
    {
        LockGuard guard(mLock);
        connections.reserve(mConnections.size());
        for (auto& [id, connection] : mConnections) connections.push_back(connection);
    }
    for (auto& connection : connections) connection->onTick(nowMs);
}

void ThreadPool::serve() {
    // This thread's receive area: slot 0 is its reserve, in which a message of one datagram is
    // handled; the others let one receive take a turn's share of calls at once. Touched only
    // where datagrams land. Until there is memory for it (an address-space limit), the thread
    // makes do with the reserve alone, or waits and tries again.
    ServerConnection::prepareThread();
    std::optional<ReceiveArea> area;
    area.emplace(kMaxDatagramsPerReceive);
    if (!area->ok()) area.emplace(1);
    while (!area->ok()) {
        ALOGE("binder thread waits for memory for its receive buffer");
        sleep(1);
        area.emplace(1);
    }
    for (;;) {
        // Idle: what large datagrams took beyond the reserve goes back.
        area->trim();
        mIdle.fetch_add(1);
        epoll_event event{};
        int count;
        do {
            count = epoll_wait(mEpoll.get(), &event, 1, -1);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            ALOGE("binder thread stopped: epoll_wait failed: %s", strerror(errno));
            mIdle.fetch_sub(1);
            return;
        }
        // The last idle thread takes a connection: start another, so that the next call does
        // not wait for this one, while the maximum allows.
        if (mIdle.fetch_sub(1) == 1) {
            LockGuard guard(mLock);
            if (mStarted && mSpawned < mMaxSpawned) spawnLocked();
        }
        // A copy: epoll_event is packed, its field is not aligned for a reference.
        const uint64_t id = event.data.u64;
        std::shared_ptr<ServerConnection> connection;
        {
            LockGuard guard(mLock);
            auto it = mConnections.find(id);
            if (it == mConnections.end()) continue;
            connection = it->second;
        }
        // serveTurn() handles its own failures, memory included.
        // The turn of one object may take this thread from one connection to the next.
        for (std::shared_ptr<ServerConnection> next = connection->serveTurn(*area);
             next != nullptr;) {
            next = next->continueTurn(*area);
        }
        // The connection, perhaps its last reference and the object's, goes here.
    }
}

}  // namespace android::binder_internal
