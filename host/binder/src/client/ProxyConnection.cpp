// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "client/ProxyConnection.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <utility>

#include <log/log.h>

#include "api/StatusText.h"

#include "api/ParcelDescriptors.h"
#include "runtime/CallbackThread.h"
#include "runtime/Clock.h"
#include "runtime/IncomingBounds.h"
#include "runtime/IoLoop.h"
#include "wire/SocketIo.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

namespace {

// Replies read per event before the I/O thread turns to other sockets.
constexpr size_t kMaxRepliesPerEvent = 16;
// After the first line of a full queue, at most one line this often.
constexpr int64_t kFullLogIntervalMs = 5000;

}  // namespace

class ProxyConnection::Sink : public MessageSink {
public:
    explicit Sink(ProxyConnection* connection) : mConnection(connection) {}
    Next onMessage(IncomingMessage* message) override {
        if (!mConnection->deliverReply(message->header, message->data, message->size,
                                       &message->fds)) {
            mUnknownReply = true;
            return Next::kStop;
        }
        return Next::kContinue;
    }
    void onAccepted() override { mConnection->mAccepted.store(true, std::memory_order_release); }
    bool mUnknownReply = false;

private:
    ProxyConnection* const mConnection;
};

std::atomic<void (*)()> ProxyConnection::sParkedForMemoryHook{nullptr};
std::atomic<void (*)()> ProxyConnection::sInputEventHook{nullptr};

ProxyConnection::ProxyConnection(base::unique_fd fd, std::string serviceName, bool accepted)
    : mFd(std::move(fd)),
      mServiceName(std::move(serviceName)),
      mReader(MessageKind::kReply, !accepted, mFd.get(), kMaxRepliesPerEvent),
      mOutgoing(kMaxQueuedBytes, kMaxQueuedMessages,
                [this](bool watch) { IoLoop::instance().watchWritable(channelId(), watch); }),
      mAccepted(accepted) {
    // Ticks end a reply whose fragments stop arriving.
    IoLoop::instance().holdTicks();
}

ProxyConnection::~ProxyConnection() {
    IoLoop::instance().releaseTicks();
}

status_t ProxyConnection::attach() {
    mResume = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onMemoryResumed();
    };
    return IoLoop::instance().add(shared_from_this(), EPOLLIN | EPOLLRDHUP);
}

void ProxyConnection::setOwner(const wp<IBinder>& owner) {
    LockGuard guard(mLock);
    mOwner = owner;
}

void ProxyConnection::logQueueFull(uint32_t code) {
    const int64_t now = Clock::nowMs();
    unsigned failed;
    {
        LockGuard guard(mLock);
        ++mFullSinceLog;
        if (mLastFullLogMs != 0 && now - mLastFullLogMs < kFullLogIntervalMs) return;
        mLastFullLogMs = now;
        failed = mFullSinceLog;
        mFullSinceLog = 0;
    }
    ALOGE("transaction to '%s' (code %u) failed: the service does not take its calls and %zu "
          "wait to be sent (%u calls failed since the last such line)",
          mServiceName.c_str(), code, mOutgoing.queuedMessages(), failed);
}

status_t ProxyConnection::transact(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) {
    if (data.dataSize() > kMaxDataSize) {
        ALOGE("transaction of %zu bytes to '%s' (code %u) exceeds the %zu-byte limit",
              data.dataSize(), mServiceName.c_str(), code, kMaxDataSize);
        return FAILED_TRANSACTION;
    }
    const std::vector<int> fds =
            data.hasFileDescriptors() ? ParcelDescriptors::list(data) : std::vector<int>();
    if (fds.size() > kMaxFileDescriptors) {
        ALOGE("transaction to '%s' (code %u) carries %zu file descriptors, more than the %zu "
              "allowed",
              mServiceName.c_str(), code, fds.size(), kMaxFileDescriptors);
        return FAILED_TRANSACTION;
    }
    // Flags the receiver does not know of (platform-only ones) are not sent.
    const uint32_t sentFlags = flags & kKnownTransactionFlags;
    const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;

    PendingCall call;
    uint32_t sequence = 0;
    if (oneWay) {
        // Nothing waits for an answer: no lock to take. A death that comes after this check
        // is found by the send, as it would be after the lock.
        if (mDead.load()) return DEAD_OBJECT;
        // A server that has not taken the connection (stopped, or out of descriptors and about
        // to refuse it) may never read it: the call is refused as a device refuses a one-way
        // call that the receiver cannot take, and the caller tries again, on this connection
        // once the server's first message came, or on the next one.
        if (!mAccepted.load(std::memory_order_acquire)) {
            // Said once, at info: a busy host that is slow to accept is no fault, and the
            // caller has the status.
            if (!mToldUnaccepted.exchange(true)) {
                ALOGI("one-way transaction to '%s' (code %u) refused: the service has not "
                      "taken the connection yet",
                      mServiceName.c_str(), code);
            }
            return FAILED_TRANSACTION;
        }
        sequence = mNextSequence.fetch_add(1, std::memory_order_relaxed);
    } else {
        // Registered before the call goes out: the reply may come at once.
        LockGuard guard(mLock);
        if (mDead) return DEAD_OBJECT;
        sequence = mNextSequence.fetch_add(1, std::memory_order_relaxed);
        mPending[sequence] = &call;
    }

    const status_t status = mOutgoing.send(mFd.get(),
                                           MessageHeader{MessageKind::kTransaction, sentFlags,
                                                         static_cast<int32_t>(code), sequence},
                                           data.data(), data.dataSize(), fds.data(), fds.size());
    if (status != NO_ERROR) {
        if (!oneWay) {
            LockGuard guard(mLock);
            mPending.erase(sequence);
            // A caller that had its reply may have left the reading to this one.
            handReadingOnLocked();
        }
        if (status == DEAD_OBJECT) {
            markDead();
            return DEAD_OBJECT;
        }
        if (status == WOULD_BLOCK) {
            // As the driver fails a call when the receiver's async space is used up.
            logQueueFull(code);
            return FAILED_TRANSACTION;
        }
        ALOGE("transaction to '%s' (code %u) not sent: %s", mServiceName.c_str(), code,
              statusText(status).c_str());
        return status;
    }
    if (oneWay) return NO_ERROR;

    UniqueLock lock(mLock);
    while (!call.done) {
        if (mCallerReads || mWaitsForMemory || mDead || !mCallerArea.ok()) {
            mReplied.wait(lock.native());
            continue;
        }
        // This caller reads the socket itself until its reply is there: the I/O thread's watch
        // of the socket's input is off meanwhile (its watch for room stays), so the reply wakes
        // this thread and no other.
        mCallerReads = true;
        IoLoop::instance().pause(channelId());
        lock.unlock();
        readUntilDone(call);
        lock.lock();
        mCallerReads = false;
        handReadingOnLocked();
    }
    lock.unlock();
    if (call.status == NO_ERROR && reply != nullptr) {
        status_t copied = ParcelDescriptors::adopt(reply, call.data.data(), call.data.size(),
                                                   std::move(call.fds));
        if (copied != NO_ERROR) return copied;
    }
    return call.status;
}

bool ProxyConnection::isAlive() const {
    LockGuard guard(mLock);
    return !mDead;
}

status_t ProxyConnection::linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                      uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    LockGuard guard(mLock);
    if (mDead) return DEAD_OBJECT;
    mObituaries.push_back(Obituary{recipient, cookie, flags});
    return NO_ERROR;
}

status_t ProxyConnection::unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                        uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient) {
    LockGuard guard(mLock);
    if (mDead) return DEAD_OBJECT;
    // As on the platform: the same recipient, or any recipient linked with `cookie` when
    // `recipient` is null; and the same flags.
    auto it = std::find_if(mObituaries.begin(), mObituaries.end(), [&](const Obituary& o) {
        return (o.recipient == recipient || (recipient == nullptr && o.cookie == cookie)) &&
               o.flags == flags;
    });
    if (it == mObituaries.end()) return NAME_NOT_FOUND;
    if (outRecipient != nullptr) *outRecipient = it->recipient;
    mObituaries.erase(it);
    return NO_ERROR;
}

void ProxyConnection::close() {
    std::vector<Obituary> forgotten;
    {
        LockGuard guard(mLock);
        mClosed = true;
        mClosedAtMs = Clock::nowMs();
        forgotten.swap(mObituaries);
        // One-way calls still waiting for room go out first, as they would have left with the
        // driver already: the connection lingers on the I/O thread until they are sent, the
        // peer is gone, or kLingerMs have passed.
        if (!mDead && mOutgoing.queuedMessages() > 0) {
            mLingering = true;
            return;
        }
        mDead = true;
    }
    finishClose();
}

void ProxyConnection::finishClose() {
    IoLoop::instance().remove(channelId());
    // Nothing reads or sends any more: what waits to be sent is dropped with the socket.
    mOutgoing.clear();
    mReader.releaseAll();
    mFd.reset();
}

void ProxyConnection::markDead() {
    {
        LockGuard guard(mLock);
        if (mDead) return;
        mDead = true;
        for (auto& [sequence, call] : mPending) {
            call->status = DEAD_OBJECT;
            call->done = true;
        }
        mPending.clear();
        mReplied.notify_all();
    }
    ALOGD("service '%s' is gone", mServiceName.c_str());
    shutdown(mFd.get(), SHUT_RDWR);
    IoLoop::instance().remove(channelId());
    if (lingered()) {
        finishClose();
        return;
    }
    CallbackThread::instance().postDeath(shared_from_this());
}

void ProxyConnection::deliverObituaries() {
    std::vector<Obituary> obituaries;
    wp<IBinder> who;
    {
        LockGuard guard(mLock);
        obituaries.swap(mObituaries);
        who = mOwner;
    }
    for (const Obituary& obituary : obituaries) {
        sp<IBinder::DeathRecipient> recipient = obituary.recipient.promote();
        if (recipient != nullptr) recipient->binderDied(who);
    }
}

void ProxyConnection::fail(const ReadFailure& failure) {
    if (failure.error == ConnectionError::kReceiveFailed) {
        ALOGE("closing connection to '%s': receive failed: %s", mServiceName.c_str(),
              strerror(errno));
    } else if (failure.error != ConnectionError::kClosed) {
        ALOGE("closing connection to '%s': %s", mServiceName.c_str(), describeFailure(failure));
    }
    markDead();
}

bool ProxyConnection::deliverReply(const MessageHeader& header, const uint8_t* data, size_t size,
                                   std::vector<base::unique_fd>* fds) {
    LockGuard guard(mLock);
    auto it = mPending.find(header.sequence);
    // After a death every pending call has failed already: a reply still buffered is late.
    if (it == mPending.end()) return mDead;
    try {
        it->second->data.assign(data, data + size);
        it->second->fds = std::move(*fds);
        it->second->status = header.codeOrStatus;
    } catch (const std::bad_alloc&) {
        it->second->status = NO_MEMORY;
    }
    it->second->done = true;
    mPending.erase(it);
    mReplied.notify_all();
    return true;
}

void ProxyConnection::onEvent(uint32_t epollEvents) {
    if ((epollEvents & EPOLLOUT) != 0) {
        const status_t status = mOutgoing.drain(mFd.get());
        if (status != NO_ERROR) {
            markDead();
            return;
        }
        if (lingered() && mOutgoing.queuedMessages() == 0) {
            {
                LockGuard guard(mLock);
                mDead = true;
            }
            finishClose();
            return;
        }
    }
    if ((epollEvents & ~static_cast<uint32_t>(EPOLLOUT)) == 0) return;
    if (auto hook = sInputEventHook.load(std::memory_order_relaxed)) hook();
    // A caller that reads the socket itself holds the lock while it waits: the event is stale,
    // and that caller reads what came.
    UniqueLock reading(mReadLock, std::defer_lock);
    if (!reading.tryLock()) return;
    // The I/O thread's receive area: replies are read into it one at a time.
    static ReceiveArea* const sArea = new ReceiveArea(1);
    readReplies(*sArea);
}

void ProxyConnection::handReadingOnLocked() {
    if (mCallerReads || mDead || mWaitsForMemory) return;
    // Another waiting caller reads next; with none, the I/O thread does.
    if (mPending.empty()) {
        IoLoop::instance().resume(channelId());
    } else {
        mReplied.notify_all();
    }
}

bool ProxyConnection::readReplies(ReceiveArea& area) {
    Sink sink(this);
    const ConnectionReader::TurnResult result = mReader.read(area, &sink, mResume);
    if (sink.mUnknownReply) {
        fail(ReadFailure{ConnectionError::kUnknownSequence});
        return false;
    }
    switch (result.end) {
        case ConnectionReader::TurnEnd::kFailed:
            fail(result.failure);
            return false;
        case ConnectionReader::TurnEnd::kParked:
            if (auto hook = sParkedForMemoryHook.load(std::memory_order_relaxed)) hook();
            waitForMemory();
            return false;
        default:
            return true;
    }
}

void ProxyConnection::waitForMemory() {
    LockGuard guard(mLock);
    // The socket is read again once there is memory (onMemoryResumed()).
    mWaitsForMemory = true;
    IoLoop::instance().pause(channelId());
    // The memory may have come before: then nothing would resume the reading.
    if (mReader.hasCredit()) {
        mWaitsForMemory = false;
        if (!mCallerReads) IoLoop::instance().resume(channelId());
    }
}

void ProxyConnection::onMemoryResumed() {
    LockGuard guard(mLock);
    if (!mWaitsForMemory) return;
    mWaitsForMemory = false;
    if (mCallerReads) return;
    IoLoop::instance().resume(channelId());
    mReplied.notify_all();  // or a waiting caller reads
}

void ProxyConnection::readUntilDone(const PendingCall& call) {
    LockGuard reading(mReadLock);
    for (;;) {
        {
            // The I/O thread may have read the reply before this caller took the lock.
            LockGuard guard(mLock);
            if (call.done || mDead) return;
        }
        pollfd readable{mFd.get(), POLLIN | POLLRDHUP, 0};
        if (poll(&readable, 1, -1) < 0 && errno != EINTR) {
            fail(ReadFailure{ConnectionError::kReceiveFailed});
            return;
        }
        if (!readReplies(mCallerArea)) return;
    }
}

bool ProxyConnection::lingered() const {
    LockGuard guard(mLock);
    return mLingering;
}

void ProxyConnection::onTick(int64_t nowMs) {
    {
        LockGuard guard(mLock);
        if (mLingering && !mDead && nowMs - mClosedAtMs >= kLingerMs) {
            ALOGW("dropping %zu calls to '%s' that it did not take in %lld ms after the proxy "
                  "was released",
                  mOutgoing.queuedMessages(), mServiceName.c_str(),
                  static_cast<long long>(kLingerMs));
            mDead = true;
        }
    }
    if (lingered() && !isAlive()) {
        finishClose();
        return;
    }
    const int64_t since = incompleteSinceMs();
    if (since == 0 || nowMs - since < IncomingBounds::memory().incompleteTimeoutMs()) return;
    fail(ReadFailure{ConnectionError::kIncompleteTimeout});
}

}  // namespace android::binder_internal
