#define LOG_TAG "HostBinder"

#include "OutgoingQueue.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <utility>

#include "SocketIo.h"

namespace android::binder_internal {

namespace {

// What a queued message counts for besides its data, so that many empty messages are bounded
// too.
constexpr size_t kEntryCost = 64;
// How long a process that exits waits for its queued messages to go out.
constexpr int64_t kExitFlushMs = 5000;

// Messages queued across the process, for the wait at exit.
struct QueuedTotal {
    std::mutex lock;
    std::condition_variable drained;
    size_t messages = 0;  // guarded by lock
};

QueuedTotal& queuedTotal() {
    static QueuedTotal* const sTotal = new QueuedTotal();  // never destroyed
    return *sTotal;
}

void countQueued(size_t added, size_t removed) {
    QueuedTotal& total = queuedTotal();
    std::lock_guard<std::mutex> guard(total.lock);
    total.messages += added;
    total.messages -= std::min(removed, total.messages);
    if (total.messages == 0) total.drained.notify_all();
}

void flushAtExit() {
    OutgoingQueue::waitForAllSent(kExitFlushMs);
}

}  // namespace

OutgoingQueue::OutgoingQueue(size_t maxBytes, size_t maxMessages,
                             std::function<void(bool)> watchWritable)
    : mMaxBytes(maxBytes), mMaxMessages(maxMessages), mWatchWritable(std::move(watchWritable)) {}

status_t OutgoingQueue::send(int fd, const MessageHeader& header, const uint8_t* data,
                             size_t size) {
    if (size > kMaxDataSize) return FAILED_TRANSACTION;
    std::lock_guard<std::mutex> guard(mLock);
    if (!mQueue.empty()) {
        // Behind what waits already, to keep the order.
        if (mQueue.size() >= mMaxMessages || mBytes + size + kEntryCost > mMaxBytes) {
            return WOULD_BLOCK;
        }
        return pushLocked(header, data, size, 0) ? NO_ERROR : NO_MEMORY;
    }
    size_t next = 0;
    const status_t status = sendDatagrams(fd, header, data, size, &next);
    if (status != WOULD_BLOCK) return status;
    // The socket is full: the rest waits, whole messages only ever begun, never cut.
    if (!pushLocked(header, data, size, next)) {
        // Part of the message may be out already; the connection cannot go on.
        return next == 0 ? NO_MEMORY : DEAD_OBJECT;
    }
    mWatchWritable(true);
    return NO_ERROR;
}

bool OutgoingQueue::pushLocked(const MessageHeader& header, const uint8_t* data, size_t size,
                               size_t next) {
    Pending pending;
    pending.header = header;
    pending.next = next;
    // Allocation failure is a status here, never an exception that ends the process.
    try {
        pending.data.assign(data, data + size);
        mQueue.push_back(std::move(pending));
    } catch (const std::bad_alloc&) {
        return false;
    }
    mBytes += size + kEntryCost;
    static std::once_flag sAtExit;
    std::call_once(sAtExit, [] { atexit(flushAtExit); });
    countQueued(1, 0);
    return true;
}

bool OutgoingQueue::waitForAllSent(int64_t timeoutMs) {
    QueuedTotal& total = queuedTotal();
    std::unique_lock<std::mutex> lock(total.lock);
    return total.drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&total] { return total.messages == 0; });
}

status_t OutgoingQueue::drain(int fd) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mQueue.empty()) return NO_ERROR;
    while (!mQueue.empty()) {
        Pending& front = mQueue.front();
        const status_t status =
                sendDatagrams(fd, front.header, front.data.data(), front.data.size(), &front.next);
        if (status == WOULD_BLOCK) return NO_ERROR;
        if (status != NO_ERROR) return status;
        mBytes -= front.data.size() + kEntryCost;
        mQueue.pop_front();
        countQueued(0, 1);
    }
    mWatchWritable(false);
    return NO_ERROR;
}

void OutgoingQueue::clear() {
    // Popped one by one: a deque to swap into would allocate, and this runs when memory is
    // short too.
    std::lock_guard<std::mutex> guard(mLock);
    if (mQueue.empty()) return;
    const size_t dropped = mQueue.size();
    while (!mQueue.empty()) mQueue.pop_front();
    mBytes = 0;
    countQueued(0, dropped);
    mWatchWritable(false);
}

size_t OutgoingQueue::queuedMessages() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mQueue.size();
}

}  // namespace android::binder_internal
