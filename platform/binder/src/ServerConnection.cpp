#define LOG_TAG "HostBinder"

#include "ServerConnection.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <log/log.h>

#include "StatusText.h"

#include "CallingIdentityScope.h"
#include "IoLoop.h"
#include "ParcelDescriptors.h"
#include "SocketIo.h"
#include "ThreadPool.h"

namespace android::binder_internal {

namespace {

// Datagrams read per event (in one receive) before the I/O thread turns to other sockets.
constexpr size_t kMaxDatagramsPerEvent = kScratchDatagrams;
// Where a paused connection is read again.
constexpr size_t kResumeBelow = ServerConnection::kMaxQueued / 2;

}  // namespace

ServerConnection::ServerConnection(UniqueFd fd, sp<BBinder> target, std::string serviceName,
                                   pid_t peerPid, uid_t peerUid)
    : mFd(std::move(fd)),
      mTarget(std::move(target)),
      mServiceName(std::move(serviceName)),
      mPeerPid(peerPid),
      mPeerUid(peerUid) {}

void ServerConnection::onEvent(uint32_t /*epollEvents*/, uint8_t* scratch, size_t scratchSize) {
    if (mClosed) return;
    size_t room;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mPaused) return;
        room = mQueued < kMaxQueued ? kMaxQueued - mQueued : 0;
    }
    // Each datagram completes at most one message, so reading no more than `room` of them
    // keeps the calls waiting or running at kMaxQueued at most (the count only falls meanwhile).
    const size_t count = std::min({room, kMaxDatagramsPerEvent, scratchSize / kMaxDatagramSize});
    if (count == 0) return;
    ReceivedDatagram received[kMaxDatagramsPerEvent];
    ReceiveResult why = ReceiveResult::kEmpty;
    const size_t taken =
            receiveDatagrams(mFd.get(), scratch, kMaxDatagramSize, count, received, &why);
    if (taken == 0) {
        switch (why) {
            case ReceiveResult::kClosed:
                if (mAssembler.inProgress()) {
                    ALOGW("connection from pid %d to '%s' closed inside a message", mPeerPid,
                          mServiceName.c_str());
                }
                closeConnection();
                return;
            case ReceiveResult::kError:
                ALOGE("closing connection from pid %d to '%s': receive failed: %s", mPeerPid,
                      mServiceName.c_str(), strerror(errno));
                closeConnection();
                return;
            default:
                return;
        }
    }

    for (size_t i = 0; i < taken; ++i) {
        DecodeError error = DecodeError::kTruncated;
        bool complete = false;
        if (received[i].result == ReceiveResult::kDatagram) {
            Datagram datagram;
            error = decodeDatagram(scratch + i * kMaxDatagramSize, received[i].size,
                                   received[i].fds.size(), &datagram);
            if (error == DecodeError::kNone) {
                error = mAssembler.add(datagram, &received[i].fds, &complete);
            }
        }
        if (error != DecodeError::kNone) {
            // The calls that arrived whole before the bad datagram still run.
            queueBatch();
            fail(error);
            return;
        }
        if (complete) mBatch.push_back(mAssembler.take());
    }
    queueBatch();
}

void ServerConnection::queueBatch() {
    if (mBatch.empty()) return;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mQueued += mBatch.size();
        if (mQueued >= kMaxQueued && !mPaused) {
            mPaused = true;
            IoLoop::instance().pause(channelId());
        }
    }
    ThreadPool::instance().enqueue(shared_from_this(), &mBatch);
}

void ServerConnection::fail(DecodeError error) {
    ALOGE("closing connection from pid %d uid %u to '%s': %s", mPeerPid,
          static_cast<unsigned>(mPeerUid), mServiceName.c_str(), describeDecodeError(error));
    closeConnection();
}

void ServerConnection::closeConnection() {
    mClosed = true;
    // The peer sees the end of the connection now, even while queued calls keep this object
    // (and the descriptor) until they have run; their replies then fail quietly.
    shutdown(mFd.get(), SHUT_RDWR);
    IoLoop::instance().remove(channelId());
}

void ServerConnection::execute(Message& message) {
    Parcel data;
    Parcel reply;
    status_t status = ParcelDescriptors::adopt(&data, message.data.data(), message.data.size(),
                                               std::move(message.fds));
    if (status == NO_ERROR) {
        CallingIdentityScope identity(mPeerPid, mPeerUid);
        status = mTarget->transact(static_cast<uint32_t>(message.codeOrStatus), data, &reply,
                                   message.flags);
    }
    // The call's descriptors are closed before its reply goes out: a caller that has its reply
    // knows that this process holds none of them any more (a pipe it passed sees its end).
    data.freeData();
    if ((message.flags & IBinder::FLAG_ONEWAY) != 0) return;

    // As on the platform, a failed call carries its status only.
    size_t replySize = status == NO_ERROR ? reply.dataSize() : 0;
    if (replySize > kMaxDataSize) {
        ALOGE("reply of %zu bytes from '%s' (code %u) exceeds the %zu-byte limit", replySize,
              mServiceName.c_str(), static_cast<unsigned>(message.codeOrStatus), kMaxDataSize);
        status = FAILED_TRANSACTION;
        replySize = 0;
    }
    std::vector<int> fds;
    if (status == NO_ERROR) fds = ParcelDescriptors::list(reply);
    if (fds.size() > kMaxFileDescriptors) {
        ALOGE("reply from '%s' (code %u) carries %zu file descriptors, more than the %zu allowed",
              mServiceName.c_str(), static_cast<unsigned>(message.codeOrStatus), fds.size(),
              kMaxFileDescriptors);
        status = FAILED_TRANSACTION;
        replySize = 0;
        fds.clear();
    }
    status_t sent;
    {
        std::lock_guard<std::mutex> guard(mSendLock);
        sent = sendMessage(mFd.get(), MessageKind::kReply, 0, status, message.sequence,
                           reply.data(), replySize, fds.data(), fds.size());
    }
    if (sent != NO_ERROR) {
        ALOGD("reply from '%s' to pid %d not delivered: %s", mServiceName.c_str(), mPeerPid,
              statusText(sent).c_str());
    }
}

void ServerConnection::onWorkDone() {
    std::lock_guard<std::mutex> guard(mLock);
    --mQueued;
    if (mPaused && mQueued < kResumeBelow) {
        mPaused = false;
        IoLoop::instance().resume(channelId());
    }
}

}  // namespace android::binder_internal
