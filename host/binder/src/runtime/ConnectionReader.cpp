// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/ConnectionReader.h"

#include <errno.h>

#include <algorithm>
#include <new>
#include <utility>

#include "runtime/Clock.h"
#include "runtime/IncomingBounds.h"
#include "wire/MessageDecoder.h"
#include "wire/SocketIo.h"

namespace android::binder_internal {

const char* describeFailure(const ReadFailure& failure) {
    switch (failure.error) {
        case ConnectionError::kNone:
            return "no error";
        case ConnectionError::kClosed:
            return "connection closed";
        case ConnectionError::kReceiveFailed:
            return "receive failed";
        case ConnectionError::kTruncated:
            return "oversized datagram or ancillary data";
        case ConnectionError::kBadMessage:
            return describeDecodeError(failure.decode);
        case ConnectionError::kUnknownSequence:
            return "reply to no pending call";
        case ConnectionError::kNoMemory:
            return "out of memory for a message";
        case ConnectionError::kIncompleteTimeout:
            return "message left incomplete";
        case ConnectionError::kPeerNotReading:
            return "peer does not read its messages";
        case ConnectionError::kTooManyDescriptors:
            return "its messages would hold more file descriptors than the process allows";
    }
    return "unknown error";
}

namespace {

std::atomic<uint64_t> sNextWaiterId{1};

// Why a receive that took no datagram (and found the socket not empty) ends the connection.
ConnectionError receiveError(ReceiveResult received) {
    switch (received) {
        case ReceiveResult::kClosed:
            return ConnectionError::kClosed;
        case ReceiveResult::kTruncated:
            return ConnectionError::kTruncated;
        default:
            return ConnectionError::kReceiveFailed;
    }
}

}  // namespace

ConnectionReader::ConnectionReader(MessageKind expected, bool acceptsAccepted, int fd,
                                   size_t maxMessagesPerTurn)
    : mAssembler(expected),
      mAcceptsAccepted(acceptsAccepted),
      mFd(fd),
      mMaxMessagesPerTurn(maxMessagesPerTurn),
      mWaiterId(sNextWaiterId.fetch_add(1)),
      mCredit(std::make_shared<Credit>()),
      mDescriptorsHeld(std::make_shared<IncomingBounds::Descriptors::ConnectionCount>(0)) {}

ConnectionReader::~ConnectionReader() {
    releaseAll();
}

void ConnectionReader::collectCredit() {
    mSpare += mCredit->bytes.exchange(0);
}

void ConnectionReader::releaseSpare() {
    if (mSpare > 0) IncomingBounds::memory().release(std::exchange(mSpare, 0));
}

void ConnectionReader::cancelWait() {
    IncomingBounds::memory().cancel(mWaiterId);
}

void ConnectionReader::releaseAll() {
    cancelWait();
    mCredit->closed.store(true);
    mSpare += mCredit->bytes.exchange(0);
    releaseSpare();
    mAssembler.reset();  // closes the descriptors of the message in assembly
    mAssembly.reset();
    mIncompleteSinceMs.store(0, std::memory_order_relaxed);
}

bool ConnectionReader::roomForNext(size_t wanted, const std::function<void()>& resume,
                                   TurnResult* result) {
    collectCredit();
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    // Most of the time the bound has room for a message of the largest size (or for what a
    // receive of several datagrams may begin: `wanted`): it is taken ahead, and whatever comes
    // next needs no look first.
    if (mSpare >= wanted) return true;
    if (memory.tryReserve(wanted - mSpare)) {
        mSpare = wanted;
        return true;
    }
    if (mSpare >= kMaxDataSize) return true;
    if (wanted > kMaxDataSize && memory.tryReserve(kMaxDataSize - mSpare)) {
        mSpare = kMaxDataSize;
        return true;
    }
    // Memory is short: what comes next decides.
    DatagramHeader header{};
    const ReceiveResult received = peekHeader(mFd, &header);
    switch (received) {
        case ReceiveResult::kDatagram:
            break;
        case ReceiveResult::kEmpty:
            result->end = TurnEnd::kDrained;
            return false;
        case ReceiveResult::kClosed:
        case ReceiveResult::kError:
            result->fail(receiveError(received));
            return false;
        case ReceiveResult::kTruncated:
            return true;  // the receive refuses it
    }
    // A message of one datagram needs no room; neither does a datagram that begins no message
    // of several (the decoder refuses what is malformed).
    const bool beginsLongMessage = header.kind != static_cast<uint8_t>(MessageKind::kFragment) &&
                                   header.payloadSize < header.totalSize &&
                                   header.totalSize <= kMaxDataSize;
    if (!beginsLongMessage || mSpare >= header.totalSize) return true;
    const size_t more = header.totalSize - mSpare;
    auto credit = mCredit;
    const bool reserved = memory.reserveOrPark(more, mSpare, mWaiterId, [credit, more, resume] {
        credit->bytes.fetch_add(more);
        if (credit->closed.load()) {
            IncomingBounds::memory().release(credit->bytes.exchange(0));
            return;
        }
        resume();
    });
    if (!reserved) {
        result->end = TurnEnd::kParked;
        return false;
    }
    mSpare += more;
    return true;
}

size_t ConnectionReader::datagramsToTake(MessageSink* sink, const ReceiveArea& area,
                                         size_t messagesLeft) {
    if (!mLastWasWhole || mAssembler.inProgress() || area.slots() < 2 || messagesLeft < 2 ||
        !sink->mayTakeSeveral()) {
        return 1;
    }
    size_t count = std::min({area.slots(), messagesLeft, kMaxDatagramsPerReceive});
    // Every slot but the first may bring the most descriptors a datagram carries.
    IncomingBounds::Descriptors& descriptors = IncomingBounds::descriptors();
    const size_t limit = descriptors.limit();
    const size_t held = descriptors.held();
    const size_t room = limit > held ? limit - held : 0;
    return std::min(count, 1 + room / kMaxFileDescriptors);
}

size_t ConnectionReader::spareFor(size_t datagrams) {
    // The messages that can begin among `datagrams`: every one of them but the last is whole
    // among them, so together they hold at most a fragment's payload per datagram but one; the
    // last may be of the largest size. A spare of this much covers all of them, so no message
    // that one receive took ever waits for memory.
    return kMaxDataSize + (datagrams - 1) * kMaxFragmentPayload;
}

// What one turn has done so far, and what one receive of several took that is still to be
// handed over (all of it is, before the next receive).
struct ConnectionReader::Turn {
    Turn(ReceiveArea& receiveArea, MessageSink* messageSink, const std::function<void()>& onResume)
        : area(receiveArea), sink(messageSink), resume(onResume) {}

    ReceiveArea& area;
    MessageSink* const sink;
    const std::function<void()>& resume;
    size_t messages = 0;   // handed over
    bool stopped = false;  // the sink wants no more receives
    ReceivedDatagram taken[kMaxDatagramsPerReceive];
    size_t takenCount = 0;
    size_t takenNext = 0;
    ReceiveResult takenEnd = ReceiveResult::kDatagram;  // why it took fewer than it asked for
};

// One datagram taken from the socket: its bytes lie in the receive area.
struct ConnectionReader::Taken {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    std::vector<base::unique_fd> fds;  // closed on every path that does not hand them on
};

ConnectionReader::TurnResult ConnectionReader::read(ReceiveArea& area, MessageSink* sink,
                                                    const std::function<void()>& resume) {
    Turn turn(area, sink, resume);
    TurnResult result;
    for (;;) {
        Taken datagram;
        if (!takeNext(&turn, &datagram, &result)) break;
        if (!handle(&turn, &datagram, &result)) break;
    }
    // A reader that waits for memory keeps what it has towards the message; otherwise what
    // was taken ahead goes back. Descriptors of datagrams taken and not handed over (the turn
    // failed) are closed with the turn.
    if (result.end != TurnEnd::kParked) releaseSpare();
    return result;
}

bool ConnectionReader::takeNext(Turn* turn, Taken* next, TurnResult* result) {
    for (;;) {
        if (turn->takenNext < turn->takenCount) {
            ReceivedDatagram& taken = turn->taken[turn->takenNext];
            next->bytes = turn->area.slot(turn->takenNext);
            ++turn->takenNext;
            if (taken.result != ReceiveResult::kDatagram) {
                result->fail(ConnectionError::kTruncated);
                return false;
            }
            next->size = taken.size;
            next->fds = std::move(taken.fds);
            return true;
        }
        if (turn->stopped) {
            result->end = TurnEnd::kStopped;
            return false;
        }
        if (turn->takenCount > 0) {
            if (turn->takenEnd == ReceiveResult::kClosed) {
                result->fail(ConnectionError::kClosed);
                return false;
            }
            // The socket had no more: what came since is seen when it is watched again.
            if (turn->takenEnd == ReceiveResult::kEmpty) return false;  // kDrained
        }
        turn->takenCount = 0;
        turn->takenNext = 0;
        if (turn->messages >= mMaxMessagesPerTurn) {
            result->end = TurnEnd::kLimit;
            return false;
        }
        if (turn->sink->beforeDatagram() == MessageSink::Next::kStop) {
            result->end = TurnEnd::kStopped;
            return false;
        }
        size_t count =
                datagramsToTake(turn->sink, turn->area, mMaxMessagesPerTurn - turn->messages);
        if (!mAssembler.inProgress() && !roomForNext(spareFor(count), turn->resume, result)) {
            return false;
        }
        if (count > 1) {
            // Taken into the turn; handed over from the top.
            if (!receiveSeveral(turn, count, result)) return false;
            if (turn->takenCount > 0) continue;
        }
        const ReceiveResult received =
                receiveDatagram(mFd, turn->area.slot(0), kMaxDatagramSize, &next->size, &next->fds);
        if (received != ReceiveResult::kDatagram) {
            if (received != ReceiveResult::kEmpty) result->fail(receiveError(received));
            return false;  // kDrained when the socket was empty
        }
        next->bytes = turn->area.slot(0);
        return true;
    }
}

bool ConnectionReader::receiveSeveral(Turn* turn, size_t count, TurnResult* result) {
    // Every slot but the first may bring the most descriptors a datagram carries.
    const size_t setAside = (count - 1) * kMaxFileDescriptors;
    if (mSpare < spareFor(count) || !IncomingBounds::descriptors().trySetAside(setAside)) {
        return true;  // one datagram, then
    }
    uint8_t* buffers[kMaxDatagramsPerReceive];
    for (size_t i = 0; i < count; ++i) buffers[i] = turn->area.slot(i);
    ReceiveResult why = ReceiveResult::kEmpty;
    turn->takenCount = receiveDatagrams(mFd, buffers, kMaxDatagramSize, count, turn->taken, &why);
    // From here they count as any descriptors received, datagram by datagram.
    IncomingBounds::descriptors().releaseSetAside(setAside);
    for (size_t i = 0; i < turn->takenCount; ++i) turn->area.noteReceived(i, turn->taken[i].size);
    turn->takenEnd = turn->takenCount < count ? why : ReceiveResult::kDatagram;
    if (turn->takenCount > 0 || why == ReceiveResult::kEmpty) {
        // Some to hand over; or none, and the socket is empty: the turn ends kDrained.
        return turn->takenCount > 0;
    }
    result->fail(receiveError(why));
    return false;
}

bool ConnectionReader::handle(Turn* turn, Taken* taken, TurnResult* result) {
    Datagram datagram;
    DecodeError error = decodeDatagram(taken->bytes, taken->size, taken->fds.size(), &datagram);
    if (error != DecodeError::kNone) {
        result->fail(ConnectionError::kBadMessage, error);
        return false;
    }
    const DatagramHeader& header = datagram.header;
    const bool first = !mSawFirst;
    mSawFirst = true;
    if (header.kind == static_cast<uint8_t>(MessageKind::kAccepted) && mAcceptsAccepted && first) {
        turn->sink->onAccepted();
        return true;
    }
    // The descriptors count from here until their message is done.
    IncomingBounds::Share descriptors;
    if (!taken->fds.empty()) {
        if (!IncomingBounds::descriptors().tryTake(taken->fds.size(), *mDescriptorsHeld)) {
            result->fail(ConnectionError::kTooManyDescriptors);
            return false;
        }
        descriptors.addDescriptors(taken->fds.size(), mDescriptorsHeld);
    }
    // A message of one datagram is handed over from the receive area, never copied.
    mLastWasWhole = !mAssembler.inProgress() &&
                    header.kind != static_cast<uint8_t>(MessageKind::kFragment) &&
                    header.payloadSize == header.totalSize;
    if (mLastWasWhole) {
        if (header.kind != static_cast<uint8_t>(mAssembler.expected())) {
            result->fail(ConnectionError::kBadMessage, DecodeError::kUnexpectedKind);
            return false;
        }
        IncomingMessage message;
        message.header = MessageHeader{static_cast<MessageKind>(header.kind), header.flags,
                                       header.codeOrStatus, header.sequence};
        message.data = datagram.payload;
        message.size = header.payloadSize;
        message.fds = std::move(taken->fds);
        message.share = std::move(descriptors);
        return handOver(turn, &message);
    }
    const bool begins = !mAssembler.inProgress();
    bool complete = false;
    try {
        error = mAssembler.add(datagram, &taken->fds, &complete);
    } catch (const std::bad_alloc&) {
        result->fail(ConnectionError::kNoMemory);
        return false;
    }
    if (error != DecodeError::kNone) {
        result->fail(ConnectionError::kBadMessage, error);
        return false;
    }
    if (begins) {
        // The whole message was made room for before its first datagram was taken.
        const size_t bytesHeld = std::min<size_t>(header.totalSize, mSpare);
        mSpare -= bytesHeld;
        mAssembly.addBytes(bytesHeld);
        mAssembly.absorb(std::move(descriptors));
        mInProgressFlags = header.flags;
        mIncompleteSinceMs.store(Clock::nowMs(), std::memory_order_relaxed);
    }
    if (!complete) return true;
    mIncompleteSinceMs.store(0, std::memory_order_relaxed);
    Message whole = mAssembler.take();
    IncomingMessage message;
    message.header = MessageHeader{whole.kind, whole.flags, whole.codeOrStatus, whole.sequence};
    message.assembled = std::move(whole.data);
    message.data = message.assembled.data();
    message.size = message.assembled.size();
    message.fds = std::move(whole.fds);
    message.share = std::move(mAssembly);
    return handOver(turn, &message);
}

bool ConnectionReader::handOver(Turn* turn, IncomingMessage* message) {
    ++turn->messages;
    if (turn->sink->onMessage(message) == MessageSink::Next::kStop) turn->stopped = true;
    return true;
}

}  // namespace android::binder_internal
