// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "client/OutgoingQueue.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <utility>

#include "runtime/ForkedChild.h"
#include "runtime/Mutex.h"
#include "runtime/ReceiveArea.h"
#include "wire/SocketIo.h"

namespace android::binder_internal {

namespace {

// What a queued message counts for besides its data, so that many empty messages are bounded
// too.
constexpr size_t kEntryCost = 64;
// How long a process that exits waits for its queued messages to go out.
constexpr int64_t kExitFlushMs = 5000;

// Messages queued across the process, for the wait at exit.
struct QueuedTotal {
    Mutex lock;
    std::condition_variable drained;
    size_t messages GUARDED_BY(lock) = 0;
};

QueuedTotal& queuedTotal() {
    static QueuedTotal* const sTotal = new QueuedTotal();  // never destroyed
    return *sTotal;
}

void countQueued(size_t added, size_t removed) {
    QueuedTotal& total = queuedTotal();
    LockGuard guard(total.lock);
    total.messages += added;
    total.messages -= std::min(removed, total.messages);
    if (total.messages == 0) total.drained.notify_all();
}

void flushAtExit() {
    // A forked child has no I/O thread to send them, and the count's lock may be held for good.
    if (isForkedChild()) return;
    OutgoingQueue::waitForAllSent(kExitFlushMs);
}

// Duplicates the descriptors a queued message must keep open until it is sent: NO_ERROR or
// -errno (none is kept then).
status_t duplicate(const int* fds, size_t fdCount, std::vector<base::unique_fd>* out) {
    try {
        out->reserve(fdCount);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    for (size_t i = 0; i < fdCount; ++i) {
        const int copy = fcntl(fds[i], F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            const int error = errno;
            out->clear();
            return -error;
        }
        out->emplace_back(copy);
    }
    return NO_ERROR;
}

// The raw descriptors of a queued message, for the send.
std::vector<int> rawDescriptors(const std::vector<base::unique_fd>& fds) {
    std::vector<int> raw;
    raw.reserve(fds.size());
    for (const base::unique_fd& fd : fds) raw.push_back(fd.get());
    return raw;
}

}  // namespace

OutgoingQueue::OutgoingQueue(size_t maxBytes, size_t maxMessages,
                             std::function<void(bool)> watchWritable)
    : mMaxBytes(maxBytes), mMaxMessages(maxMessages), mWatchWritable(std::move(watchWritable)) {
    // Registered with the first connection rather than the first queued message: exit
    // handlers run in the reverse order of their registration, so one that the process's code
    // registered after its first connection (a client's wait for its own pending calls) runs
    // before this one, and what it hands over is still flushed.
    static std::once_flag sAtExit;
    std::call_once(sAtExit, [] { atexit(flushAtExit); });
}

status_t OutgoingQueue::send(int fd, const MessageHeader& header, const uint8_t* data, size_t size,
                             const int* fds, size_t fdCount) {
    if (size > kMaxDataSize || fdCount > kMaxFileDescriptors) return FAILED_TRANSACTION;
    LockGuard guard(mLock);
    if (!mQueue.empty()) {
        // Behind what waits already, to keep the order. A queue that holds messages is watched
        // already.
        if (mQueue.size() >= mMaxMessages || mBytes + size + kEntryCost > mMaxBytes) {
            return WOULD_BLOCK;
        }
        std::vector<base::unique_fd> kept;
        const status_t duplicated = duplicate(fds, fdCount, &kept);
        if (duplicated != NO_ERROR) return duplicated;
        return pushLocked(header, data, size, 0, std::move(kept));
    }
    size_t next = 0;
    const status_t status = sendDatagrams(fd, header, data, size, &next, fds, fdCount);
    if (status != WOULD_BLOCK) return status;
    // The socket is full: the rest waits, whole messages only ever begun, never cut. The
    // descriptors are kept only when not even the first datagram went out.
    std::vector<base::unique_fd> kept;
    if (next == 0) {
        const status_t duplicated = duplicate(fds, fdCount, &kept);
        if (duplicated != NO_ERROR) return duplicated;
    }
    if (pushLocked(header, data, size, next, std::move(kept)) != NO_ERROR) {
        // Part of the message may be out already; the connection cannot go on.
        return next == 0 ? NO_MEMORY : DEAD_OBJECT;
    }
    mWatchWritable(true);
    return NO_ERROR;
}

status_t OutgoingQueue::pushLocked(const MessageHeader& header, const uint8_t* data, size_t size,
                                   size_t next, std::vector<base::unique_fd> fds) {
    Pending pending;
    pending.header = header;
    pending.next = next;
    pending.fds = std::move(fds);
    // Allocation failure is a status here, never an exception that ends the process.
    try {
        // A large message's buffer comes from the pool and goes back once sent: a stream of
        // them reuses a few buffers instead of faulting new pages in for each.
        pending.data = MessageBufferPool::instance().take(size);
        pending.data.assign(data, data + size);
        mQueue.push_back(std::move(pending));
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    mBytes += size + kEntryCost;
    countQueued(1, 0);
    return NO_ERROR;
}

bool OutgoingQueue::waitForAllSent(int64_t timeoutMs) {
    QueuedTotal& total = queuedTotal();
    UniqueLock lock(total.lock);
    return total.drained.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                                  [&total]() REQUIRES(total.lock) { return total.messages == 0; });
}

status_t OutgoingQueue::drain(int fd) {
    LockGuard guard(mLock);
    if (mQueue.empty()) return NO_ERROR;
    while (!mQueue.empty()) {
        Pending& front = mQueue.front();
        const std::vector<int> fds = rawDescriptors(front.fds);
        const status_t status =
                sendDatagrams(fd, front.header, front.data.data(), front.data.size(), &front.next,
                              fds.data(), fds.size());
        // Once the first datagram is out the receiver has its copies.
        if (front.next > 0) front.fds.clear();
        if (status == WOULD_BLOCK) return NO_ERROR;
        if (status != NO_ERROR) return status;
        mBytes -= front.data.size() + kEntryCost;
        MessageBufferPool::instance().give(std::move(front.data));
        mQueue.pop_front();
        countQueued(0, 1);
    }
    mWatchWritable(false);
    return NO_ERROR;
}

void OutgoingQueue::clear() {
    // Popped one by one: a deque to swap into would allocate, and this runs when memory is
    // short too.
    LockGuard guard(mLock);
    if (mQueue.empty()) {
        mWatchWritable(false);
        return;
    }
    const size_t dropped = mQueue.size();
    while (!mQueue.empty()) {
        MessageBufferPool::instance().give(std::move(mQueue.front().data));
        mQueue.pop_front();
    }
    mBytes = 0;
    countQueued(0, dropped);
    mWatchWritable(false);
}

size_t OutgoingQueue::queuedMessages() const {
    LockGuard guard(mLock);
    return mQueue.size();
}

}  // namespace android::binder_internal
