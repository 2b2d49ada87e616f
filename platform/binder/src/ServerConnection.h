#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <utils/StrongPointer.h>

#include "Channel.h"
#include "MessageAssembler.h"
#include "MessageDecoder.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace android::binder_internal {

// The server end of one client's connection to a registered object. The I/O thread reads and
// checks its messages and queues each transaction for the thread pool; a binder thread runs
// it on the object and sends the reply. A malformed message closes the connection (logged);
// the object and its other connections are not affected.
class ServerConnection : public Channel, public std::enable_shared_from_this<ServerConnection> {
public:
    // The most transactions of one connection waiting for or running on a binder thread.
    // Beyond it the I/O thread stops reading the connection until calls finish, so a client
    // cannot make this process buffer without bound (the kernel blocks its sends instead).
    static constexpr size_t kMaxQueued = 32;

    ServerConnection(UniqueFd fd, sp<BBinder> target, std::string serviceName, pid_t peerPid,
                     uid_t peerUid);

    int fd() const override { return mFd.get(); }
    void onEvent(uint32_t epollEvents, uint8_t* scratch, size_t scratchSize) override;

    // On a binder thread: runs one transaction and, unless it is one-way, replies. The
    // transaction's descriptors go to its parcel and are closed with it.
    void execute(Message& message);
    // On a binder thread, after execute().
    void onWorkDone();

    BBinder* target() const { return mTarget.get(); }

private:
    void fail(DecodeError error);
    void closeConnection();
    // Hands the messages of mBatch to the thread pool, all at once.
    void queueBatch();

    const UniqueFd mFd;
    const sp<BBinder> mTarget;
    const std::string mServiceName;
    const pid_t mPeerPid;
    const uid_t mPeerUid;

    // Used by the I/O thread only.
    MessageAssembler mAssembler{MessageKind::kTransaction};
    bool mClosed = false;
    std::vector<Message> mBatch;  // the calls completed by one event, not yet queued

    std::mutex mSendLock;  // serialises the replies of parallel calls on the socket

    std::mutex mLock;
    size_t mQueued = 0;    // guarded by mLock
    bool mPaused = false;  // guarded by mLock: the I/O thread stopped reading
};

}  // namespace android::binder_internal
