// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "client/OutgoingQueue.h"
#include "runtime/ConnectionReader.h"
#include "runtime/IoLoop.h"
#include "runtime/Mutex.h"
#include "runtime/ReceiveArea.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

// The client end of a connection to an object of another process, owned by one BpBinder.
// Callers hand their transactions to the connection's outgoing queue, which never waits for
// the server: what the socket does not take at once the I/O thread sends later, in order, and
// a one-way call that finds the queue full fails at once. A caller that waits for a reply reads
// the socket itself while no other caller does (the I/O thread's watch of its input is off
// meanwhile), so that the reply wakes that caller alone; replies of other callers that it reads
// it hands to them, and when it has its own, another waiting caller takes its place. Otherwise
// the I/O thread reads the replies and hands each to its caller. Either reader notices when the
// peer goes away. The death marks
// the connection dead (pending and later calls fail with DEAD_OBJECT) and has the
// CallbackThread call the recipients linked at that moment, once each.
class ProxyConnection : public Channel, public std::enable_shared_from_this<ProxyConnection> {
public:
    // Outgoing messages waiting for room in the socket, at most (as the driver's async space
    // bounds what a receiver has not taken yet).
    static constexpr size_t kMaxQueuedMessages = 16384;
    static constexpr size_t kMaxQueuedBytes = 4 * kMaxDataSize;
    // How long a released proxy keeps its connection to send what is still queued.
    static constexpr int64_t kLingerMs = 5000;

    // `accepted`: the server's kAccepted message was read already (by the lookup).
    ProxyConnection(base::unique_fd fd, std::string serviceName, bool accepted);
    ~ProxyConnection() override;

    // Starts watching the socket for replies and for the peer's death.
    status_t attach();
    // The proxy, which binderDied() is told about. Set once, when the proxy gets its first
    // strong reference.
    void setOwner(const wp<IBinder>& owner);

    // A one-way call that finds the outgoing queue full, or comes before the server's first
    // message (it has not taken the connection), fails with FAILED_TRANSACTION.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    bool isAlive() const;

    status_t linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                         uint32_t flags);
    status_t unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                           uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient);

    // The proxy is being destroyed: stops watching, closes the socket before returning, and
    // forgets the recipients (none will be called).
    void close();

    // On the CallbackThread: calls binderDied() of each recipient linked at the time
    // of death whose object still exists, in the order they were linked. Holds no lock and no
    // strong reference to the proxy while calling, so a recipient may drop the last
    // reference to the proxy, or make binder calls.
    void deliverObituaries();

    // Pause points for the layer's tests, where a narrow race decides what happens; null
    // otherwise, and looked at off the callers' path only:
    // - on the thread that reads for the proxy (a caller or the I/O thread, holding the reading
    //   lock), after a read parked for want of memory and before the reading stops until memory
    //   comes;
    // - on the I/O thread, with an input event of a proxy, before it tries the reading lock.
    static std::atomic<void (*)()> sParkedForMemoryHook;
    static std::atomic<void (*)()> sInputEventHook;

    int fd() const override { return mFd.get(); }
    void onEvent(uint32_t epollEvents) override;
    void onTick(int64_t nowMs) override;
    void onOutOfMemory() override { fail(ReadFailure{ConnectionError::kNoMemory}); }

private:
    class Sink;
    struct PendingCall {
        bool done = false;
        status_t status = NO_ERROR;
        std::vector<uint8_t> data;
        std::vector<base::unique_fd> fds;
    };
    struct Obituary {
        wp<IBinder::DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    // Records the death once (on any thread): fails pending calls, stops watching the socket
    // and queues the death notification.
    void markDead();
    void fail(const ReadFailure& failure);
    // Stops watching, drops what is queued and closes the socket. Only once nothing can read
    // any more: after close(), when the proxy's last strong reference is gone, so that no
    // caller is inside transact() (callers hold the proxy), and the I/O thread no longer
    // watches the socket. mReadLock is not taken: nobody can hold it, and the analysis cannot
    // see that.
    void finishClose() NO_THREAD_SAFETY_ANALYSIS;
    bool lingered() const;
    // Hands a reply and its descriptors to its caller; false when no call waits for it.
    bool deliverReply(const MessageHeader& header, const uint8_t* data, size_t size,
                      std::vector<base::unique_fd>* fds);
    // One line per episode of a full queue, and then at most one every few seconds.
    void logQueueFull(uint32_t code);
    // Reads what waits on the socket (under mReadLock), handing replies to their callers;
    // handles a failure (the connection dies) and a wait for memory. True while the connection
    // may be read on.
    bool readReplies(ReceiveArea& area) REQUIRES(mReadLock);
    // On a caller that became the reader: reads until `call` is done (its reply, or the
    // connection's death), or until the reader must wait for memory.
    void readUntilDone(const PendingCall& call) EXCLUDES(mReadLock, mLock);
    // Under mLock, when no caller reads (any more): a waiting caller is woken to read, or, with
    // none waiting, the I/O thread watches the socket again.
    void handReadingOnLocked() REQUIRES(mLock);
    // The reader found no memory for the next reply: nobody reads until there is.
    void waitForMemory() REQUIRES(mReadLock) EXCLUDES(mLock);
    // Since when a reply has been in assembly (the reader's atomic stamp, which any thread may
    // read: the analysis cannot tell that part of the reader from the rest, which mReadLock
    // guards).
    int64_t incompleteSinceMs() const NO_THREAD_SAFETY_ANALYSIS {
        return mReader.incompleteSinceMs();
    }
    void onMemoryResumed();

    // The socket. Senders use it through mOutgoing, the I/O thread while the connection is
    // watched; close() resets it once neither can.
    base::unique_fd mFd;
    const std::string mServiceName;

    // Whoever reads the socket (the I/O thread, or a caller) holds mReadLock; the I/O thread
    // only tries it, as a caller may hold it while it waits on the socket.
    Mutex mReadLock;
    ConnectionReader mReader GUARDED_BY(mReadLock);
    // Where callers read (one at a time, under mReadLock); not ok() when it could not be
    // mapped, and then the I/O thread reads for every caller.
    ReceiveArea mCallerArea{1};
    std::function<void()> mResume;  // set in attach(): the reader's memory came (onMemoryResumed)
    OutgoingQueue mOutgoing;

    mutable Mutex mLock;
    std::condition_variable mReplied;  // signalled when a pending call is done
    // Set under mLock; a one-way call reads it without the lock.
    std::atomic<bool> mDead{false};
    bool mClosed GUARDED_BY(mLock) = false;          // close() ran
    bool mLingering GUARDED_BY(mLock) = false;       // closed with calls queued
    bool mCallerReads GUARDED_BY(mLock) = false;     // a caller reads the socket
    bool mWaitsForMemory GUARDED_BY(mLock) = false;  // nobody reads until memory comes
    int64_t mClosedAtMs GUARDED_BY(mLock) = 0;
    std::atomic<uint32_t> mNextSequence{1};
    // The server's kAccepted message came (read by the lookup, or by the reader since).
    std::atomic<bool> mAccepted;
    std::atomic<bool> mToldUnaccepted{false};  // the refusal before it was logged
    std::map<uint32_t, PendingCall*> mPending GUARDED_BY(mLock);  // callers waiting
    std::vector<Obituary> mObituaries GUARDED_BY(mLock);
    wp<IBinder> mOwner GUARDED_BY(mLock);
    int64_t mLastFullLogMs GUARDED_BY(mLock) = 0;
    unsigned mFullSinceLog GUARDED_BY(mLock) = 0;
};

}  // namespace android::binder_internal
