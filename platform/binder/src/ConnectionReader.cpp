// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "ConnectionReader.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "IncomingDescriptors.h"
#include "IncomingMemory.h"
#include "MessageDecoder.h"
#include "SocketIo.h"

namespace android::binder_internal {

namespace {

// Runs one turn of reading a connection: reserves memory, receives a datagram, decodes it, then
// either passes it straight to the sink or adds it to the message in assembly. Bytes move from the
// process-wide bound into mSpare, then into mAssembly when a long message begins, and leave with
// the finished message. Memory granted after a park arrives through the shared mCredit and joins
// mSpare on the next turn. The counter below gives each reader its own id, under which its wait is
// parked and cancelled.
std::atomic<uint64_t> sNextWaiterId{1};

}  // namespace

ConnectionReader::ConnectionReader(MessageKind expected, bool acceptsAccepted)
    : mAssembler(expected),
      mAcceptsAccepted(acceptsAccepted),
      mWaiterId(sNextWaiterId.fetch_add(1)),
      mCredit(std::make_shared<Credit>()) {}

// Repeating releaseAll() is harmless: the first call leaves the credit and mSpare at zero, so no
// byte is given back twice.
ConnectionReader::~ConnectionReader() {
    releaseAll();
}

// The steady clock keeps the age of an unfinished message unaffected by changes to the wall clock.
int64_t ConnectionReader::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

void ConnectionReader::collectCredit() {
    // The exchange empties the credit in one step, so a grant arriving at the same moment is
    // counted either now or by the next call, never twice.
    mSpare += mCredit->bytes.exchange(0);
}

void ConnectionReader::releaseSpare() {
    if (mSpare > 0) IncomingMemory::instance().release(std::exchange(mSpare, 0));
}

void ConnectionReader::cancelWait() {
    IncomingMemory::instance().cancel(mWaiterId);
}

void ConnectionReader::releaseAll() {
    cancelWait();
    // Closing comes before emptying the credit, while the parked callback adds its bytes before
    // checking closed. Whichever side runs second therefore sees the other's write, and the
    // exchange on both sides lets just one of them release the bytes.
    mCredit->closed.store(true);
    mSpare += mCredit->bytes.exchange(0);
    releaseSpare();
    mAssembler.reset();  // closes the descriptors of the message in assembly
    mAssembly.reset();
    mIncompleteSinceMs.store(0, std::memory_order_relaxed);
}

// Called only between messages. True means go on to the receive; false means the turn is over,
// with *end set, and *failure too when the connection failed.
bool ConnectionReader::roomForNext(int fd, const std::function<void()>& resume, TurnEnd* end,
                                   ReadFailure* failure) {
    collectCredit();
    IncomingMemory& memory = IncomingMemory::instance();
    // Most of the time the bound has room for a message of the largest size: it is taken ahead,
    // and whatever comes next needs no look first.
    if (mSpare >= kMaxDataSize) return true;
    // Only the shortfall is asked for, since mSpare is already counted against the bound.
    if (memory.tryReserve(kMaxDataSize - mSpare)) {
        mSpare = kMaxDataSize;
        return true;
    }
    // Memory is short: what comes next decides.
    DatagramHeader header{};
    switch (peekHeader(fd, &header)) {
        case ReceiveResult::kDatagram:
            break;
        case ReceiveResult::kEmpty:
            *end = TurnEnd::kDrained;
            return false;
        case ReceiveResult::kClosed:
            failure->error = ConnectionError::kClosed;
            *end = TurnEnd::kFailed;
            return false;
        case ReceiveResult::kError:
            failure->error = ConnectionError::kReceiveFailed;
            *end = TurnEnd::kFailed;
            return false;
        case ReceiveResult::kTruncated:
            return true;  // the receive refuses it
    }
    // A message of one datagram needs no room; neither does a datagram that begins no message
    // of several (the decoder refuses what is malformed).
    const bool beginsLongMessage = header.kind != static_cast<uint8_t>(MessageKind::kFragment) &&
                                   header.payloadSize < header.totalSize &&
                                   header.totalSize <= kMaxDataSize;
    // A header claiming more than kMaxDataSize also passes here, so the reader never waits for
    // memory on behalf of a size that is over the limit.
    if (!beginsLongMessage || mSpare >= header.totalSize) return true;
    // With 30 bytes spare and a message of 100, 70 are requested. If that parks, the 30 stay in
    // mSpare, the callback credits 70, and the next turn starts with 100, enough to pass the check
    // above.
    const size_t more = header.totalSize - mSpare;
    // The callback holds its own reference to the credit and does not capture the reader, so it
    // can still run after the reader is destroyed.
    auto credit = mCredit;
    const bool reserved = memory.reserveOrPark(more, mSpare, mWaiterId, [credit, more, resume] {
        credit->bytes.fetch_add(more);
        if (credit->closed.load()) {
            IncomingMemory::instance().release(credit->bytes.exchange(0));
            return;
        }
        // Called after the bytes are credited, so that the turn it leads to finds them in
        // collectCredit().
        resume();
    });
    if (!reserved) {
        *end = TurnEnd::kParked;
        return false;
    }
    mSpare += more;
    return true;
}

ConnectionReader::TurnEnd ConnectionReader::read(int fd, uint8_t* buffer, size_t maxMessages,
                                                 MessageSink* sink,
                                                 const std::function<void()>& resume,
                                                 ReadFailure* failure) {
    size_t messages = 0;
    TurnEnd end = TurnEnd::kDrained;
    for (;;) {
        // Counts whole messages, not datagrams: with a limit of 2, a message of three fragments
        // and a single one take four datagrams before the turn ends.
        if (messages >= maxMessages) {
            end = TurnEnd::kLimit;
            break;
        }
        // Asked before any room is made, so a sink that stops here causes no reservation and no
        // parked wait.
        if (sink->beforeDatagram() == MessageSink::Next::kStop) {
            end = TurnEnd::kStopped;
            break;
        }
        // Skipped in mid-message, because the room for all its fragments was set aside when it
        // began.
        if (!mAssembler.inProgress() && !roomForNext(fd, resume, &end, failure)) break;

        size_t size = 0;
        std::vector<UniqueFd> fds;  // closed on every path that does not hand them on
        const ReceiveResult result = receiveDatagram(fd, buffer, kMaxDatagramSize, &size, &fds);
        if (result != ReceiveResult::kDatagram) {
            if (result == ReceiveResult::kEmpty) break;  // kDrained
            failure->error = result == ReceiveResult::kClosed ? ConnectionError::kClosed
                             : result == ReceiveResult::kTruncated
                                     ? ConnectionError::kTruncated
                                     : ConnectionError::kReceiveFailed;
            end = TurnEnd::kFailed;
            break;
        }
        Datagram datagram;
        DecodeError error = decodeDatagram(buffer, size, fds.size(), &datagram);
        if (error != DecodeError::kNone) {
            *failure = ReadFailure{ConnectionError::kBadMessage, error};
            end = TurnEnd::kFailed;
            break;
        }
        const DatagramHeader& header = datagram.header;
        // Read before the flag is set. kAccepted counts as the greeting only as the first decoded
        // datagram; later it is handled like any other kind.
        const bool first = !mSawFirst;
        mSawFirst = true;
        if (header.kind == static_cast<uint8_t>(MessageKind::kAccepted) && mAcceptsAccepted &&
            first) {
            sink->onAccepted();
            continue;
        }
        // The descriptors count from here until their message is done.
        IncomingShare descriptors;
        if (!fds.empty()) {
            // The share records the descriptors only once they are counted. On refusal it stays
            // empty, and fds closes them as the loop is left.
            if (!IncomingDescriptors::instance().tryTake(fds.size())) {
                failure->error = ConnectionError::kTooManyDescriptors;
                end = TurnEnd::kFailed;
                break;
            }
            descriptors.addDescriptors(fds.size());
        }
        // A message of one datagram is handed over from the receive buffer, never copied.
        if (!mAssembler.inProgress() &&
            header.kind != static_cast<uint8_t>(MessageKind::kFragment) &&
            header.payloadSize == header.totalSize) {
            // This path bypasses the assembler, so the expected kind has to be checked here.
            if (header.kind != static_cast<uint8_t>(mAssembler.expected())) {
                *failure = ReadFailure{ConnectionError::kBadMessage, DecodeError::kUnexpectedKind};
                end = TurnEnd::kFailed;
                break;
            }
            IncomingMessage message;
            message.header = MessageHeader{static_cast<MessageKind>(header.kind), header.flags,
                                           header.codeOrStatus, header.sequence};
            // Points into the receive buffer, which the next receive overwrites, so it is good
            // only during onMessage().
            message.data = datagram.payload;
            message.size = header.payloadSize;
            message.fds = std::move(fds);
            message.share = std::move(descriptors);
            ++messages;
            if (sink->onMessage(&message) == MessageSink::Next::kStop) {
                end = TurnEnd::kStopped;
                break;
            }
            continue;
        }
        const bool begins = !mAssembler.inProgress();
        bool complete = false;
        try {
            error = mAssembler.add(datagram, &fds, &complete);
        } catch (const std::bad_alloc&) {
            // Running out of memory during assembly fails this connection instead of letting the
            // exception leave the read loop.
            failure->error = ConnectionError::kNoMemory;
            end = TurnEnd::kFailed;
            break;
        }
        if (error != DecodeError::kNone) {
            *failure = ReadFailure{ConnectionError::kBadMessage, error};
            end = TurnEnd::kFailed;
            break;
        }
        if (begins) {
            // The whole message was made room for before its first datagram was taken.
            const size_t bytes = std::min<size_t>(header.totalSize, mSpare);
            // Takes the message's bytes out of mSpare so that the release at the end of the turn
            // leaves them reserved. With 100 spare and a message of 60, 60 go to mAssembly and 40
            // remain.
            mSpare -= bytes;
            mAssembly.addBytes(bytes);
            mAssembly.absorb(std::move(descriptors));
            mInProgressFlags = header.flags;
            // Set by the first datagram and not renewed by later ones, so it measures the whole
            // assembly, even across turns.
            mIncompleteSinceMs.store(nowMs(), std::memory_order_relaxed);
        }
        if (!complete) continue;
        // Cleared before the sink runs, so time spent handling the message does not count as
        // waiting for its remainder.
        mIncompleteSinceMs.store(0, std::memory_order_relaxed);
        Message whole = mAssembler.take();
        IncomingMessage message;
        message.header = MessageHeader{whole.kind, whole.flags, whole.codeOrStatus, whole.sequence};
        message.assembled = std::move(whole.data);
        // Taken after the move, so that pointer and size describe the buffer the message now owns.
        message.data = message.assembled.data();
        message.size = message.assembled.size();
        message.fds = std::move(whole.fds);
        message.share = std::move(mAssembly);
        ++messages;
        if (sink->onMessage(&message) == MessageSink::Next::kStop) {
            end = TurnEnd::kStopped;
            break;
        }
    }
    // A reader that waits for memory keeps what it has towards the message; otherwise what
    // was taken ahead goes back.
    if (end != TurnEnd::kParked) releaseSpare();
    return end;
}

}  // namespace android::binder_internal
