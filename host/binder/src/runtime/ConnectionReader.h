// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <android-base/unique_fd.h>

#include "runtime/IncomingBounds.h"
#include "runtime/ReceiveArea.h"
#include "wire/MessageAssembler.h"
#include "wire/MessageDecoder.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

// Why the layer gave up a connection. A refused datagram is kBadMessage with the DecodeError
// that tells what was wrong with it; everything else is about the connection itself.
enum class ConnectionError {
    kNone = 0,
    kClosed,              // the peer closed the connection (or it was reset)
    kReceiveFailed,       // a receive failed for another reason; errno at the time tells which
    kTruncated,           // a datagram larger than any valid one, or one carrying ancillary data
    kBadMessage,          // a datagram the decoder or the assembler refused
    kUnknownSequence,     // a reply to no pending call
    kNoMemory,            // the memory for a message could not be had
    kIncompleteTimeout,   // a message whose fragments stopped arriving
    kPeerNotReading,      // the peer left its outgoing queue full
    kTooManyDescriptors,  // its messages would hold more descriptors than the process allows
};

// A connection error and, for kBadMessage, the decoder's reason.
struct ReadFailure {
    ConnectionError error = ConnectionError::kNone;
    DecodeError decode = DecodeError::kNone;
};

// Text for log lines: the decoder's text for kBadMessage.
const char* describeFailure(const ReadFailure& failure);

// A whole message, as a reader hands it to its sink. The data of a message of one datagram lies
// in the reader's receive buffer, that of a longer one in `assembled`; `share` is what the
// message counts against the process's bounds. A sink that keeps the message past the call
// moves it (after keep()), and its share goes with it.
struct IncomingMessage {
    MessageHeader header;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<base::unique_fd> fds;
    std::vector<uint8_t> assembled;
    IncomingBounds::Share share;

    IncomingMessage() = default;
    IncomingMessage(IncomingMessage&&) = default;
    IncomingMessage& operator=(IncomingMessage&& other) {
        MessageBufferPool::instance().give(std::move(assembled));
        header = other.header;
        data = other.data;
        size = other.size;
        fds = std::move(other.fds);
        assembled = std::move(other.assembled);
        share = std::move(other.share);
        return *this;
    }
    // The buffer of a message of several datagrams goes back for the next ones.
    ~IncomingMessage() { MessageBufferPool::instance().give(std::move(assembled)); }

    // Makes the message own its data, so that it outlives the receive buffer.
    void keep() {
        if (assembled.empty() && size > 0) {
            assembled.assign(data, data + size);
            data = assembled.data();
        }
    }
};

// What a reader hands its messages to.
class MessageSink {
public:
    enum class Next {
        kContinue,  // read on
        kStop,      // receive no more in this turn (datagrams that one receive took already are
                    // still handed over: the sink runs or drops them); the sink has taken care
                    // of the connection
    };

    virtual ~MessageSink() = default;

    // Before each receive: may the reader take what comes next? kStop ends the turn without
    // reading.
    virtual Next beforeDatagram() { return Next::kContinue; }
    // May one receive take several datagrams, each to be handed over before the turn ends?
    virtual bool mayTakeSeveral() { return false; }
    // A whole message. The sink may move from it; what it leaves (descriptors, data, the
    // share) is dropped after the call.
    virtual Next onMessage(IncomingMessage* message) = 0;
    // The server's first message on a connection (clients only).
    virtual void onAccepted() {}
};

// The one socket reader of the layer, for both ends of a connection: receives datagrams
// without blocking, checks each (decodeDatagram(), MessageAssembler), joins fragments and hands
// each whole message to a sink.
//
// Receives: one datagram at a time, into slot 0 of the caller's ReceiveArea; or, while the sink
// allows it, the connection's last datagram was a whole message of one datagram and the bounds
// have room, several in one system call, into the area's slots (at most the messages the turn
// may still hand over). Everything one receive took is handed over in the same turn: nothing is
// carried to the next one. A receive that takes fewer than it asked for ends the turn, as the
// socket had no more.
//
// Bounds: a message of one datagram is handed over from the caller's receive buffer and counts
// no memory, so it is always taken at once. A message of several datagrams counts its whole size
// against the process's IncomingBounds::Memory bound before its first datagram is taken: once
// begun, it never waits for memory, and its connection holds at most that one message for reading.
// Room is taken ahead for the largest message when the bound has it; when it has not, the reader
// looks at the next datagram's header first and, for a message of several datagrams that does
// not fit, parks instead of taking it (the socket holds it). Descriptors received count against
// the process's IncomingBounds::Descriptors bound, and in the connection's share of it, until their
// message is done; a datagram whose descriptors would pass either fails the connection. The reader
// owns every descriptor from its receive on, so that every path that drops a datagram or a message
// closes them. A receive of several datagrams is made only while the memory bound has room for
// whatever messages they may begin (the largest message, and a fragment's worth for every other
// slot) and the descriptor bound for the most descriptors each slot but the first may carry
// (IncomingBounds::Descriptors::trySetAside()). Not thread-safe: one thread reads a connection at a
// time (the owner makes sure).
class ConnectionReader {
public:
    enum class TurnEnd {
        kDrained,  // the socket has nothing more for now
        kLimit,    // `maxMessages` messages were handed over; more may wait
        kStopped,  // the sink ended the turn
        kParked,   // no memory: `resume` will be called (see read()) once there is
        kFailed,   // the connection is unusable: see *failure
    };

    // How a turn ended, and why the connection is unusable when it ended kFailed.
    struct TurnResult {
        TurnEnd end = TurnEnd::kDrained;
        ReadFailure failure;

        // The turn ends kFailed for `error` (and, for kBadMessage, the decoder's reason).
        void fail(ConnectionError error, DecodeError decode = DecodeError::kNone) {
            end = TurnEnd::kFailed;
            failure = ReadFailure{error, decode};
        }
    };

    // `expected`: the message kind this end receives. `acceptsAccepted`: a client, which takes
    // the server's kAccepted message first. `fd`: the connection's socket (its owner's, open
    // while the reader is used). `maxMessagesPerTurn`: the most messages one turn hands over.
    ConnectionReader(MessageKind expected, bool acceptsAccepted, int fd, size_t maxMessagesPerTurn);
    ~ConnectionReader();
    ConnectionReader(const ConnectionReader&) = delete;
    ConnectionReader& operator=(const ConnectionReader&) = delete;

    // One turn on the socket: at most maxMessagesPerTurn messages, datagrams received into
    // `area` (the caller's: a message of one datagram handed over lies there until the caller
    // receives into the area again).
    // When the turn ends kParked, `resume` is called later (on any thread) with the memory for
    // the waiting message reserved, and the owner arranges the next turn.
    TurnResult read(ReceiveArea& area, MessageSink* sink, const std::function<void()>& resume);

    // The connection is closing: gives back every byte and descriptor held, closes the
    // descriptors and forgets a parked wait.
    void releaseAll();
    // Forgets a parked wait, from any thread: its resume is not called.
    void cancelWait();

    // Since when (steady clock, ms) a message has been in assembly; 0 when none is.
    int64_t incompleteSinceMs() const { return mIncompleteSinceMs.load(std::memory_order_relaxed); }
    bool inProgress() const { return mAssembler.inProgress(); }
    // The flags of the message in assembly (valid while inProgress()).
    uint32_t inProgressFlags() const { return mInProgressFlags; }

    // True when a resume has reserved memory for this reader since its last turn.
    bool hasCredit() const { return mCredit->bytes.load() > 0; }

private:
    struct Turn;
    struct Taken;

    // Takes the next datagram of the turn: one that a receive of several took already, or one
    // received now (several, when they may be). False when the turn ends instead (*result
    // says how).
    bool takeNext(Turn* turn, Taken* next, TurnResult* result);
    // Receives up to `count` datagrams into the turn, when the memory and descriptor bounds
    // have room for them; true with none taken when they have not (one is received then).
    // False when the turn ends (the socket was empty, or the receive failed: *result).
    bool receiveSeveral(Turn* turn, size_t count, TurnResult* result);
    // Checks a datagram and adds it to its message; hands over a message it completes. False
    // when the connection failed (*result).
    bool handle(Turn* turn, Taken* taken, TurnResult* result);
    // Hands a whole message to the sink. True: the turn goes on (a sink that stopped it ends
    // it at the next receive).
    bool handOver(Turn* turn, IncomingMessage* message);
    // Before a datagram when no message is in assembly: makes sure that the room for the
    // message it may begin is reserved. False when the turn ends instead (*result says how).
    // `wanted`: the spare a receive of several datagrams needs (spareFor()), when one is to be
    // made; with less, the spare of the largest message will do.
    bool roomForNext(size_t wanted, const std::function<void()>& resume, TurnResult* result);
    // How many datagrams the next receive may take (1, or several: see the class comment), as
    // far as the sink, the turn and the descriptor bound tell; the memory is reserved after.
    size_t datagramsToTake(MessageSink* sink, const ReceiveArea& area, size_t messagesLeft);
    static size_t spareFor(size_t datagrams);
    void collectCredit();
    void releaseSpare();

    MessageAssembler mAssembler;
    const bool mAcceptsAccepted;
    const int mFd;
    const size_t mMaxMessagesPerTurn;
    const uint64_t
            mWaiterId;  // names this reader's wait in IncomingBounds::Memory, unique in the process
    bool mSawFirst = false;
    // The last datagram taken was a whole message of one datagram: the next receive may take
    // several (a connection that sends large messages is read one datagram at a time).
    bool mLastWasWhole = false;
    uint32_t mInProgressFlags = 0;
    // Bytes reserved in IncomingBounds::Memory for the next message, not yet taken by one.
    size_t mSpare = 0;
    // What the message in assembly holds.
    IncomingBounds::Share mAssembly;
    // Bytes reserved for this reader by a resume, not yet counted in mSpare; shared with the
    // resume, which may run after the reader is gone.
    struct Credit {
        std::atomic<size_t> bytes{0};
        std::atomic<bool> closed{false};
    };
    const std::shared_ptr<Credit> mCredit;
    // The descriptors this connection's messages hold (their shares give them back).
    const std::shared_ptr<IncomingBounds::Descriptors::ConnectionCount> mDescriptorsHeld;
    std::atomic<int64_t> mIncompleteSinceMs{0};
};

}  // namespace android::binder_internal
