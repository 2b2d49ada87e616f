// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

#include "runtime/Mutex.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

// What a connection has to send, and the one path by which it sends. A message goes to the
// socket at once when nothing waits before it and the socket has room; what does not fit (the
// rest of a message, then whole messages) waits here, in order, and is sent by drain() when
// the socket is writable again. Nothing here ever waits for the peer. The queue is bounded:
// beyond maxBytes or maxMessages a new message is refused (a message already begun is always
// finished). Thread-safe.
class OutgoingQueue {
public:
    // `watchWritable(true)` asks the owner to call drain() when the socket is writable;
    // `watchWritable(false)` says that it need not any more. Called with the queue's lock held.
    OutgoingQueue(size_t maxBytes, size_t maxMessages, std::function<void(bool)> watchWritable);

    // NO_ERROR when the message was sent or queued; WOULD_BLOCK when the queue is full (nothing
    // is sent); DEAD_OBJECT when the peer is gone; NO_MEMORY; FAILED_TRANSACTION for data above
    // kMaxDataSize or more than kMaxFileDescriptors descriptors; another -errno (-EMFILE: no
    // descriptor left to keep `fds` with a queued message). The `fdCount` descriptors `fds` go
    // with the message's first datagram; they stay the caller's: a message queued before its
    // first datagram is out keeps duplicates of them, closed once that datagram is sent or the
    // message dropped. Descriptors count nothing toward maxBytes.
    status_t send(int fd, const MessageHeader& header, const uint8_t* data, size_t size,
                  const int* fds = nullptr, size_t fdCount = 0);

    // Sends what waits, as far as the socket takes it. NO_ERROR (perhaps with messages still
    // waiting: the owner is then still asked to watch), DEAD_OBJECT or another -errno.
    status_t drain(int fd);

    // Forgets what waits (the connection is closing).
    void clear();

    size_t queuedMessages() const;

    // Waits until every queue of the process is empty, or `timeoutMs` have passed: false then.
    // Run at exit, so that a process that ends right after its one-way calls does not lose the
    // ones its sockets had no room for yet (the driver would have taken them already).
    static bool waitForAllSent(int64_t timeoutMs);

private:
    struct Pending {
        MessageHeader header;
        std::vector<uint8_t> data;
        size_t next = 0;  // the next datagram to send
        // Until the first datagram is out: duplicates of the descriptors it carries.
        std::vector<base::unique_fd> fds;
    };

    // Queues the message from datagram `next` on, with `fds` (owned) when `next` is 0. NO_ERROR,
    // NO_MEMORY when memory is short.
    status_t pushLocked(const MessageHeader& header, const uint8_t* data, size_t size, size_t next,
                        std::vector<base::unique_fd> fds) REQUIRES(mLock);

    const size_t mMaxBytes;
    const size_t mMaxMessages;
    const std::function<void(bool)> mWatchWritable;

    mutable Mutex mLock;
    std::deque<Pending> mQueue GUARDED_BY(mLock);
    size_t mBytes GUARDED_BY(mLock) = 0;
};

}  // namespace android::binder_internal
