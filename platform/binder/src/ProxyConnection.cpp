// Client end of a connection to a service: calls go out over one socket and their replies are
// matched back to the waiting callers. transact() records a call under its sequence number, sends
// it and sleeps; the I/O loop calls onEvent(), which assembles datagrams into a reply, and
// deliverReply() fills in the record and wakes the caller. A closed socket, a receive error or a
// malformed message leads to markDead(), which fails the waiting calls and schedules the death
// notices. mLock guards the call table, the obituaries and the dead flag, while mSendLock keeps
// whole messages apart on the socket. attach() must come before the first two-way call, since
// replies are read only through the loop.
#define LOG_TAG "HostBinder"

#include "ProxyConnection.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include <log/log.h>

#include "StatusText.h"

#include "CallbackThread.h"
#include "IoLoop.h"
#include "ParcelDescriptors.h"
#include "SocketIo.h"
#include "WireFormat.h"

namespace android::binder_internal {

namespace {

// Bounds how long one busy connection can hold the I/O thread. A reply split over more datagrams
// than this is finished by later events, as mAssembler keeps the partial message between calls.
constexpr int kMaxDatagramsPerEvent = 16;

}  // namespace

ProxyConnection::ProxyConnection(UniqueFd fd, std::string serviceName)
    : mFd(std::move(fd)), mServiceName(std::move(serviceName)) {}

ProxyConnection::~ProxyConnection() = default;

// Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
// object.
status_t ProxyConnection::attach() {
    return IoLoop::instance().add(shared_from_this());
}

// The owner is the weak reference passed to each recipient's binderDied(). It is set under mLock
// because deliverObituaries() copies it under the same lock.
void ProxyConnection::setOwner(const wp<IBinder>& owner) {
    std::lock_guard<std::mutex> guard(mLock);
    mOwner = owner;
}

status_t ProxyConnection::transact(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) {
    if (data.dataSize() > kMaxDataSize) {
        ALOGE("transaction of %zu bytes to '%s' (code %u) exceeds the %zu-byte limit",
              data.dataSize(), mServiceName.c_str(), code, kMaxDataSize);
        return FAILED_TRANSACTION;
    }
    const std::vector<int> fds = ParcelDescriptors::list(data);
    if (fds.size() > kMaxFileDescriptors) {
        ALOGE("transaction to '%s' (code %u) carries %zu file descriptors, more than the %zu "
              "allowed",
              mServiceName.c_str(), code, fds.size(), kMaxFileDescriptors);
        return FAILED_TRANSACTION;
    }
    // Flags the receiver does not know of (platform-only ones) are not sent.
    const uint32_t sentFlags = flags & kKnownTransactionFlags;
    const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;

    // Lives on this stack frame while mPending points to it, so no path may return with the entry
    // still in the table.
    PendingCall call;
    uint32_t sequence = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead) return DEAD_OBJECT;
        sequence = mNextSequence++;
        // Registered before sending, because the reply can arrive before sendMessage() returns. A
        // one-way call gets no entry, so a reply to one would count as an unknown sequence and
        // close the connection.
        if (!oneWay) mPending[sequence] = &call;
    }

    status_t status;
    {
        // mLock is not held here, so replies to other calls are still delivered while this send
        // blocks. Two callers may therefore send in a different order than they took their
        // numbers, which is harmless as replies are matched by sequence.
        std::lock_guard<std::mutex> guard(mSendLock);
        status = sendMessage(mFd.get(), MessageKind::kTransaction, sentFlags,
                             static_cast<int32_t>(code), sequence, data.data(), data.dataSize(),
                             fds.data(), fds.size());
    }
    if (status != NO_ERROR) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            // Does nothing for a one-way call or when markDead() has already emptied the table.
            mPending.erase(sequence);
        }
        if (status == DEAD_OBJECT) {
            markDead();
        } else {
            ALOGE("transaction to '%s' (code %u) not sent: %s", mServiceName.c_str(), code,
                  statusText(status).c_str());
        }
        return status;
    }
    if (oneWay) return NO_ERROR;

    std::unique_lock<std::mutex> lock(mLock);
    // All callers share one condition variable, so each wakeup rechecks this call's own flag.
    // Either deliverReply() or markDead() sets it, and both drop the table's pointer before
    // releasing mLock, so the record can be read unlocked afterwards.
    mReplied.wait(lock, [&call] { return call.done; });
    lock.unlock();
    if (call.status == NO_ERROR && reply != nullptr) {
        status_t copied = ParcelDescriptors::adopt(reply, call.data.data(), call.data.size(),
                                                   std::move(call.fds));
        if (copied != NO_ERROR) return copied;
    }
    return call.status;
}

bool ProxyConnection::isAlive() const {
    std::lock_guard<std::mutex> guard(mLock);
    return !mDead;
}

// The recipient is held weakly, so linking does not keep it alive. Duplicates are not filtered: a
// recipient linked twice is told twice and needs two unlinks.
status_t ProxyConnection::linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                      uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> guard(mLock);
    if (mDead) return DEAD_OBJECT;
    mObituaries.push_back(Obituary{recipient, cookie, flags});
    return NO_ERROR;
}

status_t ProxyConnection::unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                        uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mDead) return DEAD_OBJECT;
    // As on the platform: the same recipient, or any recipient linked with `cookie` when
    // `recipient` is null; and the same flags.
    auto it = std::find_if(mObituaries.begin(), mObituaries.end(), [&](const Obituary& o) {
        // With a recipient given, the cookie is ignored. With a null recipient and cookie c, the
        // earliest link with cookie c and equal flags is the one removed.
        return (o.recipient == recipient || (recipient == nullptr && o.cookie == cookie)) &&
               o.flags == flags;
    });
    if (it == mObituaries.end()) return NAME_NOT_FOUND;
    if (outRecipient != nullptr) *outRecipient = it->recipient;
    mObituaries.erase(it);
    return NO_ERROR;
}

// Ends the connection without death notices: the obituaries are dropped, and as mDead is set
// first, a later markDead() returns at once.
void ProxyConnection::close() {
    std::vector<Obituary> forgotten;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDead = true;
        forgotten.swap(mObituaries);
    }
    IoLoop::instance().remove(channelId());
    // Waits for a send in progress, so the descriptor is not closed while sendMessage() is using
    // it.
    std::lock_guard<std::mutex> guard(mSendLock);
    mFd.reset();
}

void ProxyConnection::markDead() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Death can be noticed by a sender and by the I/O thread at the same time; only the first
        // one goes on, so the notices are posted once.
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
    // Callers blocked sending (the peer stopped reading) fail at once.
    shutdown(mFd.get(), SHUT_RDWR);
    IoLoop::instance().remove(channelId());
    // Posted rather than run here, since this may be the I/O thread or a caller inside transact(),
    // which recipients would otherwise hold up.
    CallbackThread::instance().postDeath(shared_from_this());
}

// Takes the list under mLock but calls the recipients without it, since one that calls isAlive()
// or unlinkToDeath() would deadlock on the non-recursive mutex. Nothing can be added after the
// swap, because linkToDeath() refuses once mDead is set.
void ProxyConnection::deliverObituaries() {
    std::vector<Obituary> obituaries;
    wp<IBinder> who;
    {
        std::lock_guard<std::mutex> guard(mLock);
        obituaries.swap(mObituaries);
        who = mOwner;
    }
    for (const Obituary& obituary : obituaries) {
        // Null when the recipient has been destroyed since it was linked; it is then skipped.
        sp<IBinder::DeathRecipient> recipient = obituary.recipient.promote();
        if (recipient != nullptr) recipient->binderDied(who);
    }
}

// One bad message costs the whole connection: every pending call fails with DEAD_OBJECT, not just
// the one whose reply was malformed.
void ProxyConnection::fail(DecodeError error) {
    ALOGE("closing connection to '%s': %s", mServiceName.c_str(), describeDecodeError(error));
    markDead();
}

// Returns false only for a sequence nobody waits for on a live connection, which onEvent() treats
// as a protocol error.
bool ProxyConnection::deliverReply(Message reply) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mPending.find(reply.sequence);
    // After a death every pending call has failed already: a reply still buffered is late.
    if (it == mPending.end()) return mDead;
    it->second->status = reply.codeOrStatus;
    it->second->data = std::move(reply.data);
    it->second->fds = std::move(reply.fds);
    it->second->done = true;
    mPending.erase(it);
    // Wakes all waiters, because notify_one() could pick a caller whose own call is not done and
    // leave the right one asleep.
    mReplied.notify_all();
    return true;
}

void ProxyConnection::onEvent(uint32_t /*epollEvents*/, uint8_t* scratch, size_t scratchSize) {
    // Replies are read one at a time into the first datagram of the buffer.
    const size_t capacity = std::min(scratchSize, kMaxDatagramSize);
    std::vector<UniqueFd> fds;  // closed on every path that does not hand them on
    for (int i = 0; i < kMaxDatagramsPerEvent; ++i) {
        size_t size = 0;
        switch (receiveDatagram(mFd.get(), scratch, capacity, &size, &fds)) {
            case ReceiveResult::kDatagram:
                break;
            case ReceiveResult::kEmpty:
                return;
            case ReceiveResult::kClosed:
                markDead();
                return;
            case ReceiveResult::kTruncated:
                fail(DecodeError::kTruncated);
                return;
            case ReceiveResult::kError:
                ALOGE("closing connection to '%s': receive failed: %s", mServiceName.c_str(),
                      strerror(errno));
                markDead();
                return;
        }
        Datagram datagram;
        DecodeError error = decodeDatagram(scratch, size, fds.size(), &datagram);
        bool complete = false;
        // The assembler sees only datagrams that decoded cleanly, and sets complete when this one
        // finished a message.
        if (error == DecodeError::kNone) error = mAssembler.add(datagram, &fds, &complete);
        if (error != DecodeError::kNone) {
            fail(error);
            return;
        }
        if (complete && !deliverReply(mAssembler.take())) {
            fail(DecodeError::kUnknownSequence);
            return;
        }
    }
}

}  // namespace android::binder_internal
