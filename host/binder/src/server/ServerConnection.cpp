// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "server/ServerConnection.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cxxabi.h>

#include <cstdio>
#include <exception>
#include <utility>

#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <log/log.h>

#include "api/StatusText.h"

#include "api/CallingIdentityScope.h"
#include "api/ParcelDescriptors.h"
#include "runtime/CallbackThread.h"
#include "runtime/ExitGate.h"
#include "runtime/IncomingBounds.h"
#include "runtime/IoLoop.h"
#include "server/OneWayTurns.h"
#include "server/ThreadPool.h"
#include "wire/SocketIo.h"

namespace android::binder_internal {

// Watches the socket for room on the I/O thread while replies wait.
class ServerConnection::ReplyWatch : public Channel {
public:
    ReplyWatch(int fd, std::weak_ptr<ServerConnection> owner) : mFd(fd), mOwner(std::move(owner)) {}
    int fd() const override { return mFd; }
    void onEvent(uint32_t /*epollEvents*/) override {
        if (auto owner = mOwner.lock()) {
            owner->onWritable();
            release(std::move(owner));
        }
    }

private:
    // The I/O thread never drops the last reference of a connection: it may hold the object.
    static void release(std::shared_ptr<ServerConnection> owner) {
        if (owner.use_count() == 1) {
            CallbackThread::instance().post([owner = std::move(owner)] {});
        }
    }

    const int mFd;  // owned by the connection, which removes this watch before closing it
    const std::weak_ptr<ServerConnection> mOwner;
};

// Decides, datagram by datagram, what a turn may read, and runs what it reads.
class ServerConnection::Sink : public MessageSink {
public:
    explicit Sink(ServerConnection* connection) : mConnection(connection) {}

    Next beforeDatagram() override {
        ServerConnection& c = *mConnection;
        if (c.mHoldsTurn) return Next::kContinue;
        OneWayTurns& turns = OneWayTurns::instance();
        // Most of the time the object's turn is free: take it without looking further.
        if (turns.tryAcquire(c.target(), &c)) {
            c.mHoldsTurn = true;
            return Next::kContinue;
        }
        // Another connection runs one-way calls on the object. A two-way call may run beside
        // them; a one-way call waits for the object's turn, without being read (the rest of a
        // one-way message in assembly too: its room is reserved, it holds nobody else back).
        bool oneWay;
        if (c.mReader.inProgress()) {
            oneWay = (c.mReader.inProgressFlags() & IBinder::FLAG_ONEWAY) != 0;
        } else {
            DatagramHeader header{};
            if (peekHeader(c.fd(), &header) != ReceiveResult::kDatagram) {
                return Next::kContinue;  // the receive tells what is there (or is not)
            }
            oneWay = header.kind == static_cast<uint8_t>(MessageKind::kTransaction) &&
                     (header.flags & IBinder::FLAG_ONEWAY) != 0;
        }
        if (!oneWay) return Next::kContinue;
        if (turns.acquireOrWait(c.target(), c.shared_from_this())) {
            c.mHoldsTurn = true;
            return Next::kContinue;
        }
        mWaitsForTurn = true;
        return Next::kStop;
    }

    // While it holds the object's turn, every one-way call a receive takes may run here.
    bool mayTakeSeveral() override { return mConnection->mHoldsTurn; }

    Next onMessage(IncomingMessage* message) override {
        ServerConnection& c = *mConnection;  // a one-way call is read with the object's turn
        // A call that threw closes the connection: the calls behind it are not run.
        if (c.mCloseRequested.load()) return Next::kStop;
        if ((message->header.flags & IBinder::FLAG_ONEWAY) == 0) {
            // A two-way call runs after the turn, once the connection is handed back. Its data
            // stays where it is until then: this thread's receive area, which the thread does
            // not receive into again before the call has run, or the assembled message with
            // its share. The one-way calls that the same receive took behind it run first:
            // the caller waits for this one, so they come from its other threads, and one-way
            // and two-way calls run beside each other anyway.
            mTwoWay[mTwoWayCount++] = std::move(*message);
            return Next::kStop;
        }
        c.execute(message->header, message->data, message->size, std::move(message->fds));
        return c.mCloseRequested.load() ? Next::kStop : Next::kContinue;
    }

    bool hasTwoWay() const { return mTwoWayCount > 0; }

    bool mWaitsForTurn = false;
    // The two-way calls of the turn, in the order they came: one, or several when one receive
    // took them together (they then run one after another on this thread).
    IncomingMessage mTwoWay[kMaxDatagramsPerReceive];
    size_t mTwoWayCount = 0;

private:
    ServerConnection* const mConnection;
};

namespace {

// The parcel a binder thread reads its small calls into, kept between calls.
Parcel& threadRequest() {
    static thread_local Parcel sRequest;
    return sRequest;
}

}  // namespace

void ServerConnection::prepareThread() {
    // A thread-local object with a destructor is registered with the C library on its first
    // use, which allocates; a registration that finds no memory ends the process. Done here,
    // when the thread starts, rather than at its first call under an exhausted address space.
    threadRequest();
    IPCThreadState::self();
}

ServerConnection::ServerConnection(base::unique_fd fd, sp<BBinder> target, std::string serviceName,
                                   pid_t peerPid, uid_t peerUid)
    : mFd(std::move(fd)),
      mTarget(std::move(target)),
      mServiceName(std::move(serviceName)),
      mPeerPid(peerPid),
      mPeerUid(peerUid),
      mReplies(kMaxQueuedReplyBytes, kMaxQueuedReplies, [this](bool watch) {
          if (mReplyWatch != nullptr)
              IoLoop::instance().watchWritable(mReplyWatch->channelId(), watch);
      }) {}

ServerConnection::~ServerConnection() {
    if (mReplyWatch != nullptr) IoLoop::instance().remove(mReplyWatch->channelId());
}

bool ServerConnection::start() {
    // Tells the client that a live process took the connection. A process that is going away
    // may still have its listening socket while no thread of it is left to accept: its clients
    // never get this message.
    size_t next = 0;
    if (sendDatagrams(mFd.get(), MessageHeader{MessageKind::kAccepted, 0, 0, 0}, nullptr, 0,
                      &next) != NO_ERROR) {
        ALOGD("a client of '%s' left before its connection was taken", mServiceName.c_str());
        return false;
    }
    mResumeRead = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onMemoryResumed();
    };
    mReplyWatch = std::make_shared<ReplyWatch>(mFd.get(), weak_from_this());
    if (IoLoop::instance().add(mReplyWatch, 0) != NO_ERROR) {
        mReplyWatch.reset();
        return false;
    }
    {
        LockGuard guard(mStateLock);
        mState = State::kWatched;
    }
    return ThreadPool::instance().addConnection(shared_from_this()) == NO_ERROR;
}

std::shared_ptr<ServerConnection> ServerConnection::serveTurn(ReceiveArea& area) {
    {
        LockGuard guard(mStateLock);
        if (mState != State::kWatched) return nullptr;  // a stale wake-up
        mState = State::kBusy;
        mMemoryCame = false;
        mTurnCame = false;
    }
    return continueTurn(area);
}

std::shared_ptr<ServerConnection> ServerConnection::continueTurn(ReceiveArea& area) {
    try {
        return runTurn(area);
    } catch (const std::bad_alloc&) {
        // Whatever the turn was doing, this connection ends; the process and the others go on.
        if (mHoldsTurn) {
            mHoldsTurn = false;
            OneWayTurns& turns = OneWayTurns::instance();
            turns.grantElsewhere(target(), turns.release(target()));
        }
        close(ReadFailure{ConnectionError::kNoMemory});
        return nullptr;
    }
}

bool ServerConnection::takeTurnHere() {
    LockGuard guard(mStateLock);
    if (mState == State::kParkedTurn) {
        mState = State::kBusy;
        mMemoryCame = false;
        mTurnCame = false;
        mHoldsTurn = true;
        return true;
    }
    // Still finishing the turn in which it began to wait: its own thread goes on with it.
    if (mState == State::kBusy) mTurnCame = true;
    return false;
}

bool ServerConnection::resumeWithTurn() {
    {
        LockGuard guard(mStateLock);
        if (mState == State::kClosed) return false;
        if (mState != State::kParkedTurn) {
            // Still finishing the turn in which it began to wait.
            if (mState == State::kBusy) mTurnCame = true;
            return true;
        }
    }
    mHoldsTurn = true;
    watchAgain();
    return true;
}

void ServerConnection::parkForTurn() {
    {
        LockGuard guard(mStateLock);
        mState = State::kParkedTurn;
        mTurnCame = false;
    }
    mHoldsTurn = false;
}

void ServerConnection::keepTurn() {
    LockGuard guard(mStateLock);
    mState = State::kBusy;
    mHoldsTurn = true;
}

bool ServerConnection::isClosed() {
    LockGuard guard(mStateLock);
    return mState == State::kClosed;
}

std::shared_ptr<ServerConnection> ServerConnection::runTurn(ReceiveArea& area) {
    Sink sink(this);
    ConnectionReader::TurnResult result;
    if (mCloseRequested.load()) {
        result.fail(ConnectionError::kClosed);
    } else {
        result = mReader.read(area, &sink, mResumeRead);
    }
    if (mCloseRequested.load() && result.end != ConnectionReader::TurnEnd::kFailed &&
        !sink.mWaitsForTurn) {
        result.fail(ConnectionError::kClosed);
    }
    const ConnectionReader::TurnEnd end = result.end;
    std::shared_ptr<ServerConnection> self = shared_from_this();
    OneWayTurns& turns = OneWayTurns::instance();

    // More waits and this connection has the object's turn: it goes to the back of the line,
    // and this thread serves the connection at the front (or this one again when none waits),
    // with no wake-up in between.
    if (mHoldsTurn && end == ConnectionReader::TurnEnd::kLimit) return turns.passOn(target(), self);
    // A turn that emptied the socket often finds that the sender sent more while its calls ran.
    // Watching the socket again would then wake another binder thread for it at once, and a
    // flood would move from thread to thread, a wake-up on another CPU each time: this thread
    // goes on instead, as after a full turn (a connection waiting for the object's turn first).
    if (mHoldsTurn && end == ConnectionReader::TurnEnd::kDrained && !sink.hasTwoWay() &&
        !mCloseRequested.load() && hasPendingDatagram(fd())) {
        return turns.passOn(target(), self);
    }

    // The object's turn goes to the next connection waiting for it: served here next, unless
    // this thread has a two-way call to run first.
    std::shared_ptr<ServerConnection> next;
    if (mHoldsTurn && !sink.mWaitsForTurn) {
        mHoldsTurn = false;
        next = turns.release(target());
        if (next != nullptr && sink.hasTwoWay()) {
            turns.grantElsewhere(target(), std::move(next));
            next = nullptr;
        }
    }
    switch (end) {
        case ConnectionReader::TurnEnd::kFailed:
            close(result.failure);
            return turns.grantHere(target(), std::move(next));
        case ConnectionReader::TurnEnd::kParked: {
            bool parked = false;
            {
                LockGuard guard(mStateLock);
                if (!mMemoryCame) {
                    mState = State::kParkedMemory;
                    parked = true;
                }
            }
            // Not under this connection's lock: the next one's is taken there.
            if (parked) return turns.grantHere(target(), std::move(next));
            break;
        }
        case ConnectionReader::TurnEnd::kStopped:
            if (sink.mWaitsForTurn) {
                LockGuard guard(mStateLock);
                // The turn may have come already (the holder found the state busy): this
                // thread goes on with the connection.
                if (!mTurnCame) {
                    mState = State::kParkedTurn;
                    return nullptr;
                }
                mHoldsTurn = true;
                return self;
            }
            break;
        default:
            break;
    }
    watchAgain();
    for (size_t i = 0; i < sink.mTwoWayCount; ++i) {
        IncomingMessage& call = sink.mTwoWay[i];
        // A call that threw closes the connection: the calls behind it are not run.
        if (!mCloseRequested.load()) {
            execute(call.header, call.data, call.size, std::move(call.fds));
        }
        call = IncomingMessage();  // its share goes back before the next connection
    }
    return turns.grantHere(target(), std::move(next));
}

void ServerConnection::watchAgain() {
    {
        LockGuard guard(mStateLock);
        if (mState == State::kClosed) return;
        mState = State::kWatched;
    }
    ThreadPool::instance().watch(*this);
}

void ServerConnection::onMemoryResumed() {
    {
        LockGuard guard(mStateLock);
        if (mState != State::kParkedMemory) {
            if (mState == State::kBusy) mMemoryCame = true;
            return;
        }
    }
    watchAgain();
}

void ServerConnection::requestClose(const char* reason) {
    if (mCloseRequested.exchange(true)) return;
    if (reason != nullptr) {
        ALOGE("closing connection from pid %d uid %u to '%s': %s", mPeerPid,
              static_cast<unsigned>(mPeerUid), mServiceName.c_str(), reason);
    }
    shutdown(mFd.get(), SHUT_RDWR);
    // A connection waiting for memory is woken to clean up (the hang-up wakes a watched one).
    mReader.cancelWait();
    onMemoryResumed();
}

void ServerConnection::close(const ReadFailure& failure) {
    {
        LockGuard guard(mStateLock);
        if (mState == State::kClosed) return;
        mState = State::kClosed;
    }
    if (!mCloseRequested.exchange(true)) {
        if (failure.error == ConnectionError::kClosed) {
            if (mReader.inProgress()) {
                ALOGW("connection from pid %d to '%s' closed inside a message", mPeerPid,
                      mServiceName.c_str());
            }
        } else if (failure.error == ConnectionError::kReceiveFailed) {
            ALOGE("closing connection from pid %d to '%s': receive failed: %s", mPeerPid,
                  mServiceName.c_str(), strerror(errno));
        } else if (failure.error == ConnectionError::kTooManyDescriptors) {
            const IncomingBounds::Descriptors& descriptors = IncomingBounds::descriptors();
            ALOGE("closing connection from pid %d uid %u to '%s': %s (%zu, %zu for one connection)",
                  mPeerPid, static_cast<unsigned>(mPeerUid), mServiceName.c_str(),
                  describeFailure(failure), descriptors.limit(), descriptors.share());
        } else {
            ALOGE("closing connection from pid %d uid %u to '%s': %s", mPeerPid,
                  static_cast<unsigned>(mPeerUid), mServiceName.c_str(), describeFailure(failure));
        }
    }
    // The peer sees the end of the connection now.
    shutdown(mFd.get(), SHUT_RDWR);
    mReader.releaseAll();
    mReplies.clear();
    if (mReplyWatch != nullptr) IoLoop::instance().watchWritable(mReplyWatch->channelId(), false);
    ThreadPool::instance().removeConnection(mId);
}

void ServerConnection::onTick(int64_t nowMs) {
    const int64_t since = mReader.incompleteSinceMs();
    if (since == 0 || mCloseRequested.load()) return;
    const int64_t timeout = IncomingBounds::memory().incompleteTimeoutMs();
    if (nowMs - since < timeout) return;
    char reason[96];
    snprintf(reason, sizeof(reason), "message left incomplete for %lld ms",
             static_cast<long long>(nowMs - since));
    requestClose(reason);
}

void ServerConnection::onWritable() {
    const status_t status = mReplies.drain(mFd.get());
    if (status != NO_ERROR) requestClose(nullptr);
}

status_t ServerConnection::dispatch(const MessageHeader& header, const Parcel& request,
                                    Parcel* reply) {
    const uint32_t code = static_cast<uint32_t>(header.codeOrStatus);
    try {
        return mTarget->transact(code, request, reply, header.flags);
    } catch (const abi::__forced_unwind&) {
        throw;  // a cancelled thread must go on unwinding
    } catch (const std::exception& e) {
        closeAfterThrow(code, e.what() != nullptr ? e.what() : "(no description)");
    } catch (...) {
        closeAfterThrow(code, "an exception that is not a std::exception");
    }
    return UNKNOWN_ERROR;
}

void ServerConnection::closeAfterThrow(uint32_t code, const char* what) {
    char reason[320];
    snprintf(reason, sizeof(reason), "call %u threw: %s", static_cast<unsigned>(code), what);
    requestClose(reason);
}

void ServerConnection::execute(const MessageHeader& header, const uint8_t* data, size_t size,
                               std::vector<base::unique_fd> fds) {
    // Small requests reuse this thread's parcel, whose buffer then stays allocated: no
    // allocation per call. A binder thread runs one incoming call at a time (a handler's own
    // calls wait for replies, they are not dispatched here), so the parcel is never in use twice.
    constexpr size_t kReusedRequestSize = 4096;
    // Larger ones are read where they lie (this thread's receive buffer or the assembled
    // message, both alive until the call has returned), not copied.
    Parcel& sRequest = threadRequest();
    Parcel large;
    Parcel& request = size <= kReusedRequestSize ? sRequest : large;
    Parcel reply;
    status_t status = NO_ERROR;
    if (size <= kReusedRequestSize) {
        status = ParcelDescriptors::adopt(&request, data, size, std::move(fds));
    } else {
        ParcelDescriptors::adoptBorrowed(&request, data, size, std::move(fds));
    }
    if (status == NO_ERROR && !ExitGate::enter()) {
        // The process is exiting: the objects the call would use may already be destroyed.
        status = DEAD_OBJECT;
    } else if (status == NO_ERROR) {
        CallingIdentityScope identity(mPeerPid, mPeerUid);
        status = dispatch(header, request, &reply);
        ExitGate::leave();
    }
    // The call's descriptors are closed before its reply goes out (the reused parcel would
    // keep them otherwise): a caller that has its reply knows that this process holds none of
    // them any more (a pipe it passed sees its end).
    ParcelDescriptors::release(&request);
    // A call that threw ends the connection without a reply.
    if ((header.flags & IBinder::FLAG_ONEWAY) != 0 || mCloseRequested.load()) return;

    // As on the platform, a failed call carries its status only.
    size_t replySize = status == NO_ERROR ? reply.dataSize() : 0;
    if (replySize > kMaxDataSize) {
        ALOGE("reply of %zu bytes from '%s' (code %u) exceeds the %zu-byte limit", replySize,
              mServiceName.c_str(), static_cast<unsigned>(header.codeOrStatus), kMaxDataSize);
        status = FAILED_TRANSACTION;
        replySize = 0;
    }
    std::vector<int> replyFds;
    if (status == NO_ERROR) replyFds = ParcelDescriptors::list(reply);
    if (replyFds.size() > kMaxFileDescriptors) {
        ALOGE("reply from '%s' (code %u) carries %zu file descriptors, more than the %zu allowed",
              mServiceName.c_str(), static_cast<unsigned>(header.codeOrStatus), replyFds.size(),
              kMaxFileDescriptors);
        status = FAILED_TRANSACTION;
        replySize = 0;
        replyFds.clear();
    }
    const status_t sent =
            mReplies.send(mFd.get(), MessageHeader{MessageKind::kReply, 0, status, header.sequence},
                          reply.data(), replySize, replyFds.data(), replyFds.size());
    if (sent == WOULD_BLOCK) {
        requestClose("it does not read its replies");
    } else if (sent != NO_ERROR) {
        ALOGD("reply from '%s' to pid %d not delivered: %s", mServiceName.c_str(), mPeerPid,
              statusText(sent).c_str());
        if (sent == NO_MEMORY) requestClose(describeFailure({ConnectionError::kNoMemory}));
    }
}

}  // namespace android::binder_internal
