// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/StrongPointer.h>

#include "client/OutgoingQueue.h"
#include "runtime/ConnectionReader.h"
#include "runtime/IoLoop.h"
#include "runtime/Mutex.h"
#include "runtime/ReceiveArea.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

// The server end of one client's connection to a registered object. Binder threads read it
// themselves (ThreadPool): the thread woken for it takes one turn, running the one-way calls it
// reads at once (while it holds the object's one-way turn, see OneWayTurns) and
// handing the connection back before it runs a two-way call, so that the next calls of the
// client can be read meanwhile. Replies never wait: what the socket does not take waits in a
// bounded queue that the I/O thread sends when the socket has room, and a client that leaves it
// full is disconnected. A malformed message closes the connection (logged); the object and its
// other connections are not affected.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    // The most calls one turn runs before the connection goes to the back of the line.
    static constexpr size_t kMaxMessagesPerTurn = 8;
    // Replies waiting for room in the socket, at most.
    static constexpr size_t kMaxQueuedReplies = 256;
    static constexpr size_t kMaxQueuedReplyBytes = 2 * kMaxDataSize;

    ServerConnection(base::unique_fd fd, sp<BBinder> target, std::string serviceName, pid_t peerPid,
                     uid_t peerUid);

    // On a binder thread that starts, before it serves anything: sets up what the thread keeps
    // for its calls.
    static void prepareThread();
    ~ServerConnection();

    // Sends the kAccepted message and starts being served; false when the client is gone.
    bool start();

    int fd() const { return mFd.get(); }
    uint64_t id() const { return mId; }
    void setId(uint64_t id) { mId = id; }
    BBinder* target() const { return mTarget.get(); }

    // On a binder thread woken for this connection (which is then watched no more): one turn.
    // Returns the connection that this thread is to serve next (it was handed the object's
    // turn and has not been watched meanwhile), for continueTurn(); null when there is none.
    // Memory that cannot be had closes the connection (logged), never the process.
    // `area` is the thread's receive area (ReceiveArea; at least one slot).
    std::shared_ptr<ServerConnection> serveTurn(ReceiveArea& area);
    std::shared_ptr<ServerConnection> continueTurn(ReceiveArea& area);
    // On the I/O thread, a few times a second: ends a message left incomplete too long.
    void onTick(int64_t nowMs);
    // On the I/O thread: the socket has room for queued replies.
    void onWritable();

private:
    enum class State {
        kWatched,       // armed in the binder threads' poll set
        kBusy,          // a binder thread has it
        kParkedMemory,  // waits for memory (IncomingBounds::Memory)
        kParkedTurn,    // waits for its object's one-way turn
        kClosed,
    };
    class Sink;
    class ReplyWatch;
    // Moves this connection through its part of the object's one-way turn (the hooks below).
    friend class OneWayTurns;

    // One turn's reading and running, on the thread that has the connection; returns what
    // serveTurn() returns.
    std::shared_ptr<ServerConnection> runTurn(ReceiveArea& area);

    // The object's one-way turn, this connection's side (OneWayTurns says when):
    // The turn came to this connection, to be served by the calling thread: true when it was
    // parked waiting for it (it is now busy here, holding the turn); false when it is still
    // busy in the turn in which it joined the line (its own thread goes on with it) or closed.
    bool takeTurnHere();
    // The turn came to this connection, to be served by whichever binder thread its socket
    // wakes: a parked one holds it and is watched again, a busy one is told. False when the
    // connection is closed (it takes no turn).
    bool resumeWithTurn();
    // It is about to join the line (passing the turn on): parked, without the turn.
    void parkForTurn();
    // Nobody took the turn it was passing on: busy again on this thread, holding it.
    void keepTurn();
    bool isClosed();
    // Runs one transaction (its descriptors go to its parcel and are closed with it) and,
    // unless it is one-way, replies.
    void execute(const MessageHeader& header, const uint8_t* data, size_t size,
                 std::vector<base::unique_fd> fds);
    // Hands the call to the target. What the call throws is caught here: it closes this
    // connection with a line that gives its what() (the call gets no reply), and the process
    // and its other connections go on. On a device an exception that leaves a binder call ends
    // the process; the code that is also built there must not count on this.
    status_t dispatch(const MessageHeader& header, const Parcel& request, Parcel* reply);
    void closeAfterThrow(uint32_t code, const char* what);
    // Ends the connection from any thread: logs `reason` once (unless quiet), lets the peer
    // see the end at once, and has the next turn clean up.
    void requestClose(const char* reason);
    // On the thread that has the connection: gives everything back and forgets it.
    void close(const ReadFailure& failure);
    // Watches the connection again (from kBusy or a parked state).
    void watchAgain();
    void onMemoryResumed();

    const base::unique_fd mFd;
    const sp<BBinder> mTarget;
    const std::string mServiceName;
    const pid_t mPeerPid;
    const uid_t mPeerUid;
    uint64_t mId = 0;  // set once, before the connection is watched

    // Used by the thread that has the connection (State::kBusy) only.
    ConnectionReader mReader{MessageKind::kTransaction, false, mFd.get(), kMaxMessagesPerTurn};
    bool mHoldsTurn = false;

    std::shared_ptr<ReplyWatch> mReplyWatch;  // set in start()
    std::function<void()> mResumeRead;        // set in start(): memory came (onMemoryResumed)
    OutgoingQueue mReplies;

    Mutex mStateLock;
    State mState GUARDED_BY(mStateLock) = State::kBusy;
    bool mMemoryCame GUARDED_BY(mStateLock) = false;  // memory came during the turn
    bool mTurnCame GUARDED_BY(mStateLock) = false;    // the object's turn, likewise
    std::atomic<bool> mCloseRequested{false};
};

}  // namespace android::binder_internal
