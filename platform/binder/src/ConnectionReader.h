// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "ConnectionError.h"
#include "MessageAssembler.h"
#include "SocketIo.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace android::binder_internal {

// What a reader hands its messages to.
class MessageSink {
public:
    enum class Next {
        kContinue,  // read on
        kStop,      // end the turn here; the sink has taken care of the connection
    };

    virtual ~MessageSink() = default;

    // Before each datagram: may the reader take it? kStop ends the turn without reading.
    virtual Next beforeDatagram() { return Next::kContinue; }
    // May the reader take several datagrams in one receive? Only where every message it then
    // takes may be handled on this thread, in order.
    virtual bool batchAllowed() { return false; }
    // A whole message. `data` is valid during the call only; the sink may take the descriptors
    // that came with it from *fds (those it leaves are closed after the call).
    virtual Next onMessage(const MessageHeader& header, const uint8_t* data, size_t size,
                           std::vector<UniqueFd>* fds) = 0;
    // The server's first message on a connection (clients only).
    virtual void onAccepted() {}
};

// The one socket reader of the layer, for both ends of a connection: receives datagrams one at
// a time without blocking, checks them (decodeDatagram(), MessageAssembler), joins fragments and
// hands each whole message to a sink. Every byte it takes is counted against the process's
// IncomingMemory bound before it is received: at the bound the turn ends "parked" instead of
// allocating. Descriptors received count nothing toward the bound; the reader owns each one
// from its receive on, so that every path that drops a datagram or a message closes them. Not
// thread-safe: one thread reads a connection at a time (the owner makes sure).
class ConnectionReader {
public:
    enum class TurnEnd {
        kDrained,  // the socket has nothing more for now
        kLimit,    // `maxMessages` messages were handed over; more may wait
        kStopped,  // the sink ended the turn
        kParked,   // no memory: `resume` will be called (see read()) once there is
        kFailed,   // the connection is unusable: see *failure
    };

    // `expected`: the message kind this end receives. `acceptsAccepted`: a client, which takes
    // the server's kAccepted message first.
    ConnectionReader(MessageKind expected, bool acceptsAccepted);
    ~ConnectionReader();
    ConnectionReader(const ConnectionReader&) = delete;
    ConnectionReader& operator=(const ConnectionReader&) = delete;

    // The most datagrams one receive takes.
    static constexpr size_t kMaxBatch = 8;

    // One turn on `fd`: at most `maxMessages` messages. `scratch` holds `slots` datagrams of
    // kMaxDatagramSize bytes (more than one lets the reader take several in one receive, when
    // the sink allows it; what the turn does not handle waits, counted, for the next turn).
    // When the turn ends kParked, `resume` is called later (on any thread) with the memory for
    // the next datagram reserved, and the owner arranges the next turn; `waiterId` names the
    // wait for cancelWait().
    TurnEnd read(int fd, uint8_t* scratch, size_t slots, size_t maxMessages, MessageSink* sink,
                 uint64_t waiterId, const std::function<void()>& resume, ReadFailure* failure);

    // Datagrams taken from the socket in an earlier turn wait to be handled.
    bool hasCarry() const { return !mCarry.empty(); }

    // The connection is closing: gives back every byte held, closes the descriptors held and
    // forgets a parked wait.
    void releaseAll(uint64_t waiterId);

    // Since when (steady clock, ms) a message has been in assembly; 0 when none is.
    int64_t incompleteSinceMs() const { return mIncompleteSinceMs.load(std::memory_order_relaxed); }
    bool inProgress() const { return mAssembler.inProgress(); }
    // The flags of the message in assembly (valid while inProgress()).
    uint32_t inProgressFlags() const { return mInProgressFlags; }

    // True when a resume has reserved memory for this reader since its last turn.
    bool hasCredit() const { return mCredit->bytes.load() > 0; }

    static int64_t nowMs();

private:
    bool ensureReserved(size_t bytes, uint64_t waiterId, const std::function<void()>& resume);
    bool tryEnsureReserved(size_t bytes);
    TurnEnd readLoop(int fd, uint8_t* scratch, size_t slots, size_t maxMessages, MessageSink* sink,
                     uint64_t waiterId, const std::function<void()>& resume, ReadFailure* failure);
    // The next datagram: carried over, from this turn's batch, or received now. A batch takes
    // at most `wanted` datagrams (what the turn can still handle). *parked when no memory can
    // be counted for it.
    ReceiveResult nextDatagram(int fd, uint8_t* scratch, size_t slots, size_t wanted, bool batch,
                               uint64_t waiterId, const std::function<void()>& resume,
                               const uint8_t** outData, size_t* outSize,
                               std::vector<UniqueFd>* outFds, bool* parked);
    // The datagram nextDatagram() gave has been handled.
    void consumed();
    // Keeps the datagrams of this turn's batch not handled yet; false when memory is short.
    bool carryRest(uint8_t* scratch);
    void releaseSpare();

    MessageAssembler mAssembler;
    const bool mAcceptsAccepted;
    bool mSawFirst = false;
    uint32_t mInProgressFlags = 0;
    size_t mReserved = 0;  // bytes reserved in IncomingMemory, held and spare
    size_t mHeld = 0;      // of those, what the message in assembly holds
    // Bytes reserved for this reader by a resume, not yet counted in mReserved; shared with
    // the resume, which may run after the reader is gone.
    struct Credit {
        std::atomic<size_t> bytes{0};
        std::atomic<bool> closed{false};
    };
    const std::shared_ptr<Credit> mCredit;
    std::atomic<int64_t> mIncompleteSinceMs{0};

    std::deque<std::vector<uint8_t>> mCarry;      // datagrams of an earlier turn, in order
    std::deque<bool> mCarryTruncated;             // for each: refused by the receive
    std::deque<std::vector<UniqueFd>> mCarryFds;  // for each: the descriptors that came with it
    bool mFromCarry = false;                      // the datagram being handled is mCarry.front()
    ReceivedDatagram mBatch[kMaxBatch] = {};      // this turn's batch (in the caller's scratch)
    size_t mBatchTaken = 0;
    size_t mBatchNext = 0;
    // The batch took fewer datagrams than it asked for: the socket had no more.
    bool mBatchShort = false;
};

}  // namespace android::binder_internal
