#define LOG_TAG "HostBinder"

#include "ConnectionReader.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "IncomingMemory.h"
#include "MessageDecoder.h"
#include "SocketIo.h"

namespace android::binder_internal {

ConnectionReader::ConnectionReader(MessageKind expected, bool acceptsAccepted)
    : mAssembler(expected),
      mAcceptsAccepted(acceptsAccepted),
      mCredit(std::make_shared<Credit>()) {}

ConnectionReader::~ConnectionReader() {
    releaseAll(0);
}

int64_t ConnectionReader::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

bool ConnectionReader::ensureReserved(size_t bytes, uint64_t waiterId,
                                      const std::function<void()>& resume) {
    mReserved += mCredit->bytes.exchange(0);
    if (mReserved - mHeld >= bytes) return true;
    const size_t more = bytes - (mReserved - mHeld);
    auto credit = mCredit;
    const bool reserved =
            IncomingMemory::instance().reserveOrPark(more, waiterId, [credit, more, resume] {
                credit->bytes.fetch_add(more);
                if (credit->closed.load()) {
                    IncomingMemory::instance().release(credit->bytes.exchange(0));
                    return;
                }
                resume();
            });
    if (!reserved) return false;
    mReserved += more;
    return true;
}

void ConnectionReader::releaseSpare() {
    if (mReserved > mHeld) {
        IncomingMemory::instance().release(mReserved - mHeld);
        mReserved = mHeld;
    }
}

void ConnectionReader::releaseAll(uint64_t waiterId) {
    if (waiterId != 0) IncomingMemory::instance().cancel(waiterId);
    mCredit->closed.store(true);
    const size_t bytes = mReserved + mCredit->bytes.exchange(0);
    mReserved = 0;
    mHeld = 0;
    mIncompleteSinceMs.store(0, std::memory_order_relaxed);
    if (bytes > 0) IncomingMemory::instance().release(bytes);
}

ConnectionReader::TurnEnd ConnectionReader::read(int fd, uint8_t* scratch, size_t maxMessages,
                                                 MessageSink* sink, uint64_t waiterId,
                                                 const std::function<void()>& resume,
                                                 ReadFailure* failure) {
    size_t messages = 0;
    TurnEnd end = TurnEnd::kDrained;
    for (;;) {
        if (messages >= maxMessages) {
            end = TurnEnd::kLimit;
            break;
        }
        if (sink->beforeDatagram() == MessageSink::Next::kStop) {
            end = TurnEnd::kStopped;
            break;
        }
        // The payload of the next datagram is counted before it is received: a fragment of
        // the message in assembly, or at most one fragment's worth.
        if (!ensureReserved(kMaxFragmentPayload, waiterId, resume)) {
            end = TurnEnd::kParked;
            break;
        }
        size_t size = 0;
        switch (receiveDatagram(fd, scratch, kMaxDatagramSize, &size)) {
            case ReceiveResult::kDatagram:
                break;
            case ReceiveResult::kEmpty:
                releaseSpare();
                return TurnEnd::kDrained;
            case ReceiveResult::kClosed:
                failure->error = ConnectionError::kClosed;
                return TurnEnd::kFailed;
            case ReceiveResult::kTruncated:
                failure->error = ConnectionError::kTruncated;
                return TurnEnd::kFailed;
            case ReceiveResult::kError:
                failure->error = ConnectionError::kReceiveFailed;
                return TurnEnd::kFailed;
        }
        Datagram datagram;
        DecodeError error = decodeDatagram(scratch, size, &datagram);
        if (error != DecodeError::kNone) {
            *failure = ReadFailure{ConnectionError::kBadMessage, error};
            return TurnEnd::kFailed;
        }
        const DatagramHeader& header = datagram.header;
        const bool first = !mSawFirst;
        mSawFirst = true;
        if (header.kind == static_cast<uint16_t>(MessageKind::kAccepted) && mAcceptsAccepted &&
            first) {
            sink->onAccepted();
            continue;
        }
        // A message of one datagram is handed over from the receive buffer, never copied.
        if (!mAssembler.inProgress() &&
            header.kind != static_cast<uint16_t>(MessageKind::kFragment) &&
            header.payloadSize == header.totalSize) {
            if (header.kind != static_cast<uint16_t>(mAssembler.expected())) {
                *failure = ReadFailure{ConnectionError::kBadMessage, DecodeError::kUnexpectedKind};
                return TurnEnd::kFailed;
            }
            const MessageHeader message{static_cast<MessageKind>(header.kind), header.flags,
                                        header.codeOrStatus, header.sequence};
            ++messages;
            if (sink->onMessage(message, datagram.payload, header.payloadSize) ==
                MessageSink::Next::kStop) {
                end = TurnEnd::kStopped;
                break;
            }
            continue;
        }
        bool complete = false;
        try {
            error = mAssembler.add(datagram, &complete);
        } catch (const std::bad_alloc&) {
            failure->error = ConnectionError::kNoMemory;
            return TurnEnd::kFailed;
        }
        if (error != DecodeError::kNone) {
            *failure = ReadFailure{ConnectionError::kBadMessage, error};
            return TurnEnd::kFailed;
        }
        mHeld += header.payloadSize;
        if (!complete) {
            if (header.kind != static_cast<uint16_t>(MessageKind::kFragment)) {
                mInProgressFlags = header.flags;
                mIncompleteSinceMs.store(nowMs(), std::memory_order_relaxed);
            }
            continue;
        }
        mIncompleteSinceMs.store(0, std::memory_order_relaxed);
        Message whole = mAssembler.take();
        const MessageHeader message{whole.kind, whole.flags, whole.codeOrStatus, whole.sequence};
        ++messages;
        const MessageSink::Next next =
                sink->onMessage(message, whole.data.data(), whole.data.size());
        // The message's bytes are given back once it has been handled.
        mHeld -= std::min(mHeld, whole.data.size());
        whole = Message();
        if (next == MessageSink::Next::kStop) {
            end = TurnEnd::kStopped;
            break;
        }
    }
    releaseSpare();
    return end;
}

}  // namespace android::binder_internal
