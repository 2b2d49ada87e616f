// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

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
    mCarry.clear();
    mCarryTruncated.clear();
    mCarryFds.clear();
    for (ReceivedDatagram& taken : mBatch) taken.fds.clear();
    mAssembler.reset();
    mIncompleteSinceMs.store(0, std::memory_order_relaxed);
    if (bytes > 0) IncomingMemory::instance().release(bytes);
}

bool ConnectionReader::tryEnsureReserved(size_t bytes) {
    mReserved += mCredit->bytes.exchange(0);
    if (mReserved - mHeld >= bytes) return true;
    const size_t more = bytes - (mReserved - mHeld);
    if (!IncomingMemory::instance().tryReserve(more)) return false;
    mReserved += more;
    return true;
}

ReceiveResult ConnectionReader::nextDatagram(int fd, uint8_t* scratch, size_t slots, size_t wanted,
                                             bool batch, uint64_t waiterId,
                                             const std::function<void()>& resume,
                                             const uint8_t** outData, size_t* outSize,
                                             std::vector<UniqueFd>* outFds, bool* parked) {
    *parked = false;
    outFds->clear();
    if (!mCarry.empty()) {
        *outData = mCarry.front().data();
        *outSize = mCarry.front().size();
        *outFds = std::move(mCarryFds.front());
        mFromCarry = true;
        return ReceiveResult::kDatagram;
    }
    mFromCarry = false;
    if (mBatchNext < mBatchTaken) {
        ReceivedDatagram& taken = mBatch[mBatchNext];
        *outData = scratch + mBatchNext * kMaxDatagramSize;
        *outSize = taken.size;
        *outFds = std::move(taken.fds);
        ++mBatchNext;
        return taken.result;
    }
    // A batch that took less than it asked for emptied the socket: the turn ends without a
    // receive that would only say so. What came meanwhile is seen when the socket is watched
    // again.
    const bool emptied = mBatchTaken > 0 && mBatchShort;
    mBatchNext = 0;
    mBatchTaken = 0;
    mBatchShort = false;
    if (emptied) return ReceiveResult::kEmpty;
    // Several datagrams in one receive, when the caller allows it and the memory for all of
    // them can be counted at once; otherwise one. No more than the turn can still handle: what
    // a turn receives and does not handle must be copied out of this thread's buffer and
    // carried to the next turn.
    const size_t count = std::min({slots, kMaxBatch, wanted});
    if (batch && count > 1 && tryEnsureReserved(count * kMaxDatagramSize)) {
        ReceiveResult why = ReceiveResult::kEmpty;
        mBatchTaken = receiveDatagrams(fd, scratch, kMaxDatagramSize, count, mBatch, &why);
        if (mBatchTaken == 0) return why;
        mBatchShort = mBatchTaken < count && why == ReceiveResult::kEmpty;
        *outData = scratch;
        *outSize = mBatch[0].size;
        *outFds = std::move(mBatch[0].fds);
        mBatchNext = 1;
        return mBatch[0].result;
    }
    // The payload of the next datagram is counted before it is received: a fragment of the
    // message in assembly, or at most one fragment's worth.
    if (!ensureReserved(kMaxDatagramSize, waiterId, resume)) {
        *parked = true;
        return ReceiveResult::kEmpty;
    }
    *outData = scratch;
    return receiveDatagram(fd, scratch, kMaxDatagramSize, outSize, outFds);
}

void ConnectionReader::consumed() {
    if (!mFromCarry) return;
    mHeld -= std::min(mHeld, mCarry.front().size());
    mCarry.pop_front();
    mCarryFds.pop_front();
    mFromCarry = false;
}

bool ConnectionReader::carryRest(uint8_t* scratch) {
    // Datagrams received in this turn and not handled yet wait for the next one, copied out of
    // this thread's buffer, and stay counted.
    bool ok = true;
    for (; mBatchNext < mBatchTaken; ++mBatchNext) {
        const uint8_t* data = scratch + mBatchNext * kMaxDatagramSize;
        const size_t size = mBatch[mBatchNext].size;
        try {
            mCarry.emplace_back(data, data + size);
            mCarryFds.push_back(std::move(mBatch[mBatchNext].fds));
        } catch (const std::bad_alloc&) {
            if (mCarry.size() > mCarryFds.size()) mCarry.pop_back();
            ok = false;
            break;
        }
        mCarryTruncated.push_back(mBatch[mBatchNext].result != ReceiveResult::kDatagram);
        mHeld += size;
    }
    mBatchNext = 0;
    mBatchTaken = 0;
    return ok;
}

ConnectionReader::TurnEnd ConnectionReader::read(int fd, uint8_t* scratch, size_t slots,
                                                 size_t maxMessages, MessageSink* sink,
                                                 uint64_t waiterId,
                                                 const std::function<void()>& resume,
                                                 ReadFailure* failure) {
    TurnEnd end = readLoop(fd, scratch, slots, maxMessages, sink, waiterId, resume, failure);
    if (end != TurnEnd::kFailed && !carryRest(scratch)) {
        failure->error = ConnectionError::kNoMemory;
        end = TurnEnd::kFailed;
    }
    mBatchNext = 0;
    mBatchTaken = 0;
    // Descriptors of datagrams neither handled nor carried (the turn failed) are closed here.
    for (ReceivedDatagram& taken : mBatch) taken.fds.clear();
    if (end != TurnEnd::kFailed) releaseSpare();
    return end;
}

ConnectionReader::TurnEnd ConnectionReader::readLoop(int fd, uint8_t* scratch, size_t slots,
                                                     size_t maxMessages, MessageSink* sink,
                                                     uint64_t waiterId,
                                                     const std::function<void()>& resume,
                                                     ReadFailure* failure) {
    size_t messages = 0;
    for (;;) {
        if (messages >= maxMessages) return TurnEnd::kLimit;
        if (sink->beforeDatagram() == MessageSink::Next::kStop) return TurnEnd::kStopped;
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        std::vector<UniqueFd> fds;  // closed on every path that does not hand them on
        bool parked = false;
        const bool truncatedCarry = !mCarry.empty() && mCarryTruncated.front();
        ReceiveResult result =
                nextDatagram(fd, scratch, slots, maxMessages - messages, sink->batchAllowed(),
                             waiterId, resume, &bytes, &size, &fds, &parked);
        if (parked) return TurnEnd::kParked;
        if (mFromCarry && truncatedCarry) result = ReceiveResult::kTruncated;
        if (mFromCarry) mCarryTruncated.pop_front();
        switch (result) {
            case ReceiveResult::kDatagram:
                break;
            case ReceiveResult::kEmpty:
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
        DecodeError error = decodeDatagram(bytes, size, fds.size(), &datagram);
        if (error != DecodeError::kNone) {
            *failure = ReadFailure{ConnectionError::kBadMessage, error};
            return TurnEnd::kFailed;
        }
        const DatagramHeader& header = datagram.header;
        const bool first = !mSawFirst;
        mSawFirst = true;
        if (header.kind == static_cast<uint8_t>(MessageKind::kAccepted) && mAcceptsAccepted &&
            first) {
            sink->onAccepted();
            consumed();
            continue;
        }
        // A message of one datagram is handed over from the receive buffer, never copied.
        if (!mAssembler.inProgress() &&
            header.kind != static_cast<uint8_t>(MessageKind::kFragment) &&
            header.payloadSize == header.totalSize) {
            if (header.kind != static_cast<uint8_t>(mAssembler.expected())) {
                *failure = ReadFailure{ConnectionError::kBadMessage, DecodeError::kUnexpectedKind};
                return TurnEnd::kFailed;
            }
            const MessageHeader message{static_cast<MessageKind>(header.kind), header.flags,
                                        header.codeOrStatus, header.sequence};
            ++messages;
            const MessageSink::Next next =
                    sink->onMessage(message, datagram.payload, header.payloadSize, &fds);
            consumed();
            if (next == MessageSink::Next::kStop) return TurnEnd::kStopped;
            continue;
        }
        bool complete = false;
        try {
            error = mAssembler.add(datagram, &fds, &complete);
        } catch (const std::bad_alloc&) {
            failure->error = ConnectionError::kNoMemory;
            return TurnEnd::kFailed;
        }
        if (error != DecodeError::kNone) {
            *failure = ReadFailure{ConnectionError::kBadMessage, error};
            return TurnEnd::kFailed;
        }
        consumed();
        mHeld += header.payloadSize;
        if (!complete) {
            if (header.kind != static_cast<uint8_t>(MessageKind::kFragment)) {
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
                sink->onMessage(message, whole.data.data(), whole.data.size(), &whole.fds);
        // The message's bytes are given back once it has been handled.
        mHeld -= std::min(mHeld, whole.data.size());
        whole = Message();
        if (next == MessageSink::Next::kStop) return TurnEnd::kStopped;
    }
}

}  // namespace android::binder_internal
