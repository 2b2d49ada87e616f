// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The pieces of the layer's I/O on their own: the outgoing queue, the incoming memory and
// descriptor bounds, the reader, the receive path's handling of descriptors.

#define LOG_TAG "BinderTest"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/HostBinderLimits.h>

#include "RawWire.h"
#include "client/OutgoingQueue.h"
#include "runtime/ConnectionReader.h"
#include "runtime/IncomingBounds.h"
#include "runtime/ReceiveArea.h"
#include "wire/MessageAssembler.h"
#include "wire/MessageDecoder.h"
#include "wire/SocketIo.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {
namespace {

using UniqueFd = base::unique_fd;

struct SocketPair {
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
            sender = UniqueFd(fds[0]);
            receiver = UniqueFd(fds[1]);
        }
    }
    UniqueFd sender;
    UniqueFd receiver;
};

MessageHeader oneWay(uint32_t sequence) {
    return MessageHeader{MessageKind::kTransaction, 1, 7, sequence};
}

// Sends `count` empty one-way transactions, numbered from 1, on `fd`.
bool sendTransactions(int fd, uint32_t count) {
    for (uint32_t sequence = 1; sequence <= count; ++sequence) {
        if (sendMessage(fd, MessageKind::kTransaction, 1, 7, sequence, nullptr, 0) != NO_ERROR) {
            return false;
        }
    }
    return true;
}

// Receives whole messages from `fd` without waiting; returns their sequence numbers. A message
// in assembly goes on in the next call with the same assembler.
std::vector<uint32_t> receiveSequences(int fd, MessageAssembler* assembler,
                                       std::vector<std::vector<uint8_t>>* data = nullptr) {
    std::vector<uint32_t> sequences;
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    size_t size = 0;
    while (receiveDatagram(fd, buffer.data(), buffer.size(), &size) == ReceiveResult::kDatagram) {
        Datagram datagram;
        if (decodeDatagram(buffer.data(), size, &datagram) != DecodeError::kNone) break;
        bool complete = false;
        if (assembler->add(datagram, &complete) != DecodeError::kNone) break;
        if (!complete) continue;
        Message message = assembler->take();
        sequences.push_back(message.sequence);
        if (data != nullptr) data->push_back(std::move(message.data));
    }
    return sequences;
}

TEST(OutgoingQueueTest, WhatTheSocketCannotTakeWaitsInOrderUpToTheBound) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    std::vector<bool> watched;
    constexpr size_t kMaxMessages = 64;
    OutgoingQueue queue(1 << 20, kMaxMessages, [&](bool watch) { watched.push_back(watch); });
    const std::vector<uint8_t> payload(100, 0x42);

    // Until the socket is full, nothing waits; then kMaxMessages more are taken, and the next
    // call is refused at once.
    uint32_t sequence = 0;
    while (watched.empty()) {
        ASSERT_EQ(queue.send(pair.sender.get(), oneWay(++sequence), payload.data(), payload.size()),
                  NO_ERROR);
        ASSERT_LT(sequence, 100000u) << "the socket never filled";
    }
    EXPECT_EQ(watched, std::vector<bool>{true});
    while (queue.queuedMessages() < kMaxMessages) {
        ASSERT_EQ(queue.send(pair.sender.get(), oneWay(++sequence), payload.data(), payload.size()),
                  NO_ERROR);
    }
    EXPECT_EQ(queue.send(pair.sender.get(), oneWay(sequence + 1), payload.data(), payload.size()),
              WOULD_BLOCK);

    // Drained as the receiver reads: everything arrives once, in order, and the owner is told
    // to stop watching.
    std::vector<uint32_t> received;
    MessageAssembler assembler(MessageKind::kTransaction);
    for (int round = 0; round < 10000 && received.size() < sequence; ++round) {
        const auto more = receiveSequences(pair.receiver.get(), &assembler);
        received.insert(received.end(), more.begin(), more.end());
        ASSERT_EQ(queue.drain(pair.sender.get()), NO_ERROR);
    }
    ASSERT_EQ(received.size(), sequence);
    for (uint32_t i = 0; i < sequence; ++i) ASSERT_EQ(received[i], i + 1);
    EXPECT_EQ(queue.queuedMessages(), 0u);
    EXPECT_EQ(watched, (std::vector<bool>{true, false}));
}

TEST(OutgoingQueueTest, MessageBegunIsFinishedWholeAndTheDeadPeerIsTold) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    OutgoingQueue queue(4 << 20, 16, [](bool) {});
    std::vector<uint8_t> big(kMaxDataSize);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // A 1 MiB message never fits the socket's buffer: its rest waits, and nothing is cut.
    ASSERT_EQ(queue.send(pair.sender.get(), oneWay(1), big.data(), big.size()), NO_ERROR);
    EXPECT_EQ(queue.queuedMessages(), 1u);
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint32_t> received;
    MessageAssembler assembler(MessageKind::kTransaction);
    for (int round = 0; round < 1000 && received.empty(); ++round) {
        received = receiveSequences(pair.receiver.get(), &assembler, &data);
        ASSERT_EQ(queue.drain(pair.sender.get()), NO_ERROR);
    }
    ASSERT_EQ(received, std::vector<uint32_t>{1});
    EXPECT_EQ(data[0], big);

    pair.receiver.reset();
    EXPECT_EQ(queue.send(pair.sender.get(), oneWay(2), big.data(), 10), DEAD_OBJECT);
}

TEST(IncomingMemoryTest, ParkedReadersResumeFewestHeldFirstWithTheirRoomReserved) {
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    host_binder::setIncomingMemoryLimit(0);  // raised to the smallest bound that works
    const size_t limit = host_binder::incomingMemoryLimit();
    EXPECT_EQ(limit, kMaxDataSize + kMaxDatagramSize);
    ASSERT_TRUE(memory.tryReserve(limit - 100));

    std::vector<int> resumed;
    // Reader 1 holds 500 bytes already; 2, 3 and 4 hold nothing and come later.
    EXPECT_FALSE(memory.reserveOrPark(200, 500, 1, [&] { resumed.push_back(1); }));
    EXPECT_FALSE(memory.reserveOrPark(200, 0, 2, [&] { resumed.push_back(2); }));
    EXPECT_FALSE(memory.reserveOrPark(200, 0, 3, [&] { resumed.push_back(3); }));
    EXPECT_FALSE(memory.reserveOrPark(200, 0, 4, [&] { resumed.push_back(4); }));
    memory.cancel(3);
    // A newcomer does not overtake the waiters, even where it would fit.
    EXPECT_FALSE(memory.tryReserve(50));

    memory.release(150);  // room for one only: the first of those that hold nothing
    EXPECT_EQ(resumed, std::vector<int>{2});
    memory.release(400);
    EXPECT_EQ(resumed, (std::vector<int>{2, 4, 1}));
    // What the waiters were given is counted.
    EXPECT_EQ(memory.used(), limit - 100 - 150 + 200 - 400 + 400);
    memory.release(memory.used());
    EXPECT_EQ(memory.used(), 0u);
}

// A sink that records the sequence numbers of the messages it is handed and, when told to,
// keeps the messages (with their share of the bounds) instead of dropping them after the call.
// `several` lets one receive take several datagrams; `stopAt` ends the turn at that message.
struct RecordingSink : MessageSink {
    bool mayTakeSeveral() override { return several; }
    Next onMessage(IncomingMessage* message) override {
        sequences.push_back(message->header.sequence);
        sizes.push_back(message->size);
        descriptors.push_back(message->fds.size());
        memoryHeld.push_back(IncomingBounds::memory().used());
        where.insert(message->data);
        if (keep) {
            message->keep();
            kept.push_back(std::move(*message));
        }
        return message->header.sequence == stopAt ? Next::kStop : Next::kContinue;
    }
    bool keep = false;
    bool several = false;
    uint32_t stopAt = 0;
    std::vector<uint32_t> sequences;
    std::vector<size_t> sizes;
    std::vector<size_t> descriptors;
    std::vector<size_t>
            memoryHeld;  // IncomingBounds::Memory's count while each message was handed over
    std::set<const uint8_t*> where;  // where the messages' data lay
    std::vector<IncomingMessage> kept;
};

// Turns of at most `max` messages until one ends otherwise; returns how the turns ended.
std::vector<ConnectionReader::TurnEnd> turns(ConnectionReader* reader, MessageSink* sink,
                                             ReadFailure* failure, size_t slots = 1) {
    ReceiveArea area(slots);
    std::vector<ConnectionReader::TurnEnd> ends;
    for (int i = 0; i < 100; ++i) {
        const ConnectionReader::TurnResult result = reader->read(area, sink, [] {});
        *failure = result.failure;
        ends.push_back(result.end);
        if (ends.back() != ConnectionReader::TurnEnd::kLimit) break;
    }
    return ends;
}

// Bounds with room for receives of several datagrams, whatever an earlier case in this process set.
void setRoomyBounds() {
    host_binder::setIncomingMemoryLimit(8 * kMaxDataSize);
    host_binder::setIncomingDescriptorLimit(4 * kMaxDatagramsPerReceive * kMaxFileDescriptors);
}

// One datagram per receive, and several per receive where the sink allows it.
class ReaderTurnTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setRoomyBounds(); }
};

TEST_P(ReaderTurnTest, TurnsHandOverAtMostTheirShareOfMessagesInOrder) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    ASSERT_TRUE(sendTransactions(pair.sender.get(), 20));
    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
    RecordingSink sink;
    sink.several = GetParam();
    ReadFailure failure;
    using End = ConnectionReader::TurnEnd;
    EXPECT_EQ(turns(&reader, &sink, &failure, kMaxDatagramsPerReceive),
              (std::vector<End>{End::kLimit, End::kLimit, End::kDrained}));
    std::vector<uint32_t> expected;
    for (uint32_t sequence = 1; sequence <= 20; ++sequence) expected.push_back(sequence);
    EXPECT_EQ(sink.sequences, expected);
    EXPECT_EQ(IncomingBounds::memory().used(), 0u) << "nothing is held between turns";
}

// A sink that stops the turn gets what the receive took already, and nothing more is received.
TEST_P(ReaderTurnTest, StoppedTurnHandsOverWhatItsReceiveTookAndReceivesNoMore) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    ASSERT_TRUE(sendTransactions(pair.sender.get(), 6));
    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
    RecordingSink sink;
    sink.several = GetParam();
    sink.stopAt = 3;
    ReceiveArea area(kMaxDatagramsPerReceive);
    EXPECT_EQ(reader.read(area, &sink, [] {}).end, ConnectionReader::TurnEnd::kStopped);
    // The first receive of a connection takes one datagram; the next took the other five.
    const std::vector<uint32_t> handed =
            GetParam() ? std::vector<uint32_t>{1, 2, 3, 4, 5, 6} : std::vector<uint32_t>{1, 2, 3};
    EXPECT_EQ(sink.sequences, handed);
    MessageAssembler assembler(MessageKind::kTransaction);
    const std::vector<uint32_t> left =
            GetParam() ? std::vector<uint32_t>{} : std::vector<uint32_t>{4, 5, 6};
    EXPECT_EQ(receiveSequences(pair.receiver.get(), &assembler), left) << "left in the socket";
    EXPECT_EQ(IncomingBounds::memory().used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Receives, ReaderTurnTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Several" : "OneAtATime";
                         });

// Receives of several datagrams carry messages of every size and their descriptors in order;
// what they take counts against the memory bound while it is held, and all of it goes back.
TEST(ConnectionReaderTest, ReceivesOfSeveralDatagramsKeepOrderAndGiveEverythingBack) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    setRoomyBounds();
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    const std::vector<uint8_t> small(100, 1);
    const std::vector<uint8_t> large(kMaxFragmentPayload + 10, 2);
    const int fds[] = {writeEnd.get()};
    // 1-5 of one datagram, 6 of two, 7 with a descriptor, 8 of one.
    for (uint32_t sequence = 1; sequence <= 8; ++sequence) {
        const std::vector<uint8_t>& data = sequence == 6 ? large : small;
        ASSERT_EQ(sendMessage(pair.sender.get(), MessageKind::kTransaction, 1, 7, sequence,
                              data.data(), data.size(), sequence == 7 ? fds : nullptr,
                              sequence == 7 ? 1 : 0),
                  NO_ERROR);
    }
    writeEnd.reset();  // the copy in flight is the pipe's only write end

    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
    RecordingSink sink;
    sink.several = true;
    ReadFailure failure;
    using End = ConnectionReader::TurnEnd;
    EXPECT_EQ(turns(&reader, &sink, &failure, kMaxDatagramsPerReceive),
              (std::vector<End>{End::kLimit, End::kDrained}));
    EXPECT_EQ(sink.sequences, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(sink.sizes[5], large.size());
    EXPECT_EQ(sink.descriptors, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 1, 0}));
    // The first datagram came alone (beside the room taken ahead for a message of the largest
    // size); the next ones together, each in a slot of its own, with their room counted.
    EXPECT_EQ(sink.memoryHeld[0], kMaxDataSize);
    EXPECT_GE(sink.memoryHeld[1], kMaxDataSize + kMaxFragmentPayload)
            << "a receive of several counts its room";
    EXPECT_GE(sink.where.size(), 5u) << "no receive took several datagrams";
    EXPECT_EQ(IncomingBounds::memory().used(), 0u);
    EXPECT_EQ(IncomingBounds::descriptors().held(), 0u);
    char end;
    EXPECT_EQ(read(readEnd.get(), &end, 1), 0) << "a received descriptor is still open";
}

// Where the memory bound has no room for what several datagrams could begin, each receive takes
// one, from the thread's reserve.
TEST(ConnectionReaderTest, WithoutRoomInTheBoundEachReceiveTakesOneDatagram) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    ASSERT_TRUE(sendTransactions(pair.sender.get(), 8));
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    host_binder::setIncomingMemoryLimit(0);
    const size_t limit = host_binder::incomingMemoryLimit();
    ASSERT_TRUE(memory.tryReserve(limit - kMaxDataSize));
    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
    RecordingSink sink;
    sink.several = true;
    ReadFailure failure;
    using End = ConnectionReader::TurnEnd;
    EXPECT_EQ(turns(&reader, &sink, &failure, kMaxDatagramsPerReceive),
              (std::vector<End>{End::kLimit, End::kDrained}));
    EXPECT_EQ(sink.sequences, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Every message lay in the reserve, received alone.
    EXPECT_EQ(sink.where.size(), 1u);
    for (size_t held : sink.memoryHeld) EXPECT_LE(held, limit);
    memory.release(limit - kMaxDataSize);
    EXPECT_EQ(memory.used(), 0u);
}

// At the bound a message of one datagram is still taken at once; one of several datagrams is
// not taken at all (its first datagram stays in the socket) until its whole size can be
// counted, and then it holds exactly that until it is done.
TEST(ConnectionReaderTest, AtTheBoundOnlyMessagesOfSeveralDatagramsWait) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    host_binder::setIncomingMemoryLimit(0);
    const size_t limit = host_binder::incomingMemoryLimit();
    ASSERT_TRUE(memory.tryReserve(limit - 1000));

    const std::vector<uint8_t> small(100, 1);
    const std::vector<uint8_t> large(3 * kMaxFragmentPayload + 10, 2);
    size_t next = 0;
    ASSERT_EQ(sendDatagrams(pair.sender.get(), oneWay(1), small.data(), small.size(), &next),
              NO_ERROR);
    next = 0;
    ASSERT_EQ(sendDatagrams(pair.sender.get(), oneWay(2), large.data(), large.size(), &next),
              NO_ERROR);
    next = 0;
    ASSERT_EQ(sendDatagrams(pair.sender.get(), oneWay(3), small.data(), small.size(), &next),
              NO_ERROR);

    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
    RecordingSink sink;
    ReceiveArea area(1);
    bool resumed = false;
    EXPECT_EQ(reader.read(area, &sink, [&] { resumed = true; }).end,
              ConnectionReader::TurnEnd::kParked);
    EXPECT_EQ(sink.sequences, std::vector<uint32_t>{1});
    EXPECT_FALSE(reader.inProgress()) << "the long message was not begun";
    EXPECT_EQ(memory.used(), limit - 1000);

    memory.release(limit - 1000);
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(reader.hasCredit());
    EXPECT_EQ(memory.used(), large.size()) << "reserved whole for the waiting reader";
    sink.keep = true;
    EXPECT_EQ(reader.read(area, &sink, [] {}).end, ConnectionReader::TurnEnd::kDrained);
    EXPECT_EQ(sink.sequences, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(sink.sizes, (std::vector<size_t>{small.size(), large.size(), small.size()}));
    ASSERT_EQ(sink.kept.size(), 2u);
    EXPECT_EQ(sink.kept[0].assembled, large);
    EXPECT_EQ(memory.used(), large.size()) << "a kept message holds its share";
    sink.kept.clear();
    EXPECT_EQ(memory.used(), 0u);
}

TEST(ConnectionReaderTest, DescriptorsPastTheProcessBoundFailTheConnection) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    host_binder::setIncomingDescriptorLimit(3);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    const int two[] = {writeEnd.get(), writeEnd.get()};
    ASSERT_EQ(
            sendMessage(pair.sender.get(), MessageKind::kTransaction, 1, 7, 1, nullptr, 0, two, 2),
            NO_ERROR);
    ASSERT_EQ(
            sendMessage(pair.sender.get(), MessageKind::kTransaction, 1, 7, 2, nullptr, 0, two, 2),
            NO_ERROR);
    writeEnd.reset();  // the copies in flight and held are the pipe's only write ends

    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
    RecordingSink sink;
    sink.keep = true;  // the first message waits to run, holding its descriptors
    ReceiveArea area(1);
    const ConnectionReader::TurnResult result = reader.read(area, &sink, [] {});
    EXPECT_EQ(result.end, ConnectionReader::TurnEnd::kFailed);
    EXPECT_EQ(result.failure.error, ConnectionError::kTooManyDescriptors);
    EXPECT_EQ(sink.sequences, std::vector<uint32_t>{1});
    EXPECT_EQ(IncomingBounds::descriptors().held(), 2u);

    sink.kept.clear();
    EXPECT_EQ(IncomingBounds::descriptors().held(), 0u);
    char end;
    EXPECT_EQ(read(readEnd.get(), &end, 1), 0) << "a received descriptor is still open";
    host_binder::setIncomingDescriptorLimit(0);
    EXPECT_EQ(host_binder::incomingDescriptorLimit(), IncomingBounds::Descriptors::defaultLimit());
}

// Messages may hold descriptors up to the bound, never past it: a message that brings the count
// to the bound exactly is taken, one that would pass it fails its connection.
TEST(ConnectionReaderTest, MessagesHoldDescriptorsUpToTheBoundExactly) {
    struct Case {
        const char* name;
        size_t bound;
        std::vector<size_t> descriptors;  // of each message, in order
        std::vector<uint32_t> handed;
        bool fails;
    };
    const Case cases[] = {
            {"OneMessageAtTheBound", 3, {3}, {1}, false},
            {"TwoMessagesReachingTheBound", 3, {1, 2}, {1, 2}, false},
            {"OneDescriptorPastTheBound", 3, {3, 1}, {1}, true},
            {"BoundOfOne", 1, {1}, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_TRUE(pair.sender.ok());
        host_binder::setIncomingDescriptorLimit(c.bound);
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        UniqueFd readEnd(pipeFds[0]);
        UniqueFd writeEnd(pipeFds[1]);
        uint32_t sequence = 0;
        for (size_t count : c.descriptors) {
            const std::vector<int> fds(count, writeEnd.get());
            ASSERT_EQ(sendMessage(pair.sender.get(), MessageKind::kTransaction, 1, 7, ++sequence,
                                  nullptr, 0, fds.data(), fds.size()),
                      NO_ERROR);
        }
        writeEnd.reset();  // the copies in flight and held are the pipe's only write ends

        {
            ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
            RecordingSink sink;
            sink.keep = true;  // every message waits to run, holding its descriptors
            ReceiveArea area(1);
            const ConnectionReader::TurnResult result = reader.read(area, &sink, [] {});
            EXPECT_EQ(sink.sequences, c.handed);
            if (c.fails) {
                EXPECT_EQ(result.end, ConnectionReader::TurnEnd::kFailed);
                EXPECT_EQ(result.failure.error, ConnectionError::kTooManyDescriptors);
            } else {
                EXPECT_EQ(result.end, ConnectionReader::TurnEnd::kDrained)
                        << describeFailure(result.failure);
                EXPECT_EQ(IncomingBounds::descriptors().held(), c.bound);
            }
        }
        EXPECT_EQ(IncomingBounds::descriptors().held(), 0u);
        pair.receiver.reset();  // with what it left unread
        char end;
        EXPECT_EQ(read(readEnd.get(), &end, 1), 0) << "a received descriptor is still open";
    }
    host_binder::setIncomingDescriptorLimit(0);
}

// What receives of several datagrams set aside for the descriptors they may bring fits beside
// the descriptors held: together they never pass the bound. It never stands in the way of a
// message's own count.
TEST(IncomingDescriptorsTest, SetAsideFitsBesideWhatIsHeld) {
    IncomingBounds::Descriptors& descriptors = IncomingBounds::descriptors();
    host_binder::setIncomingDescriptorLimit(10);
    ASSERT_TRUE(descriptors.tryTake(4));
    EXPECT_FALSE(descriptors.trySetAside(7)) << "4 held and 7 set aside pass a bound of 10";
    EXPECT_TRUE(descriptors.trySetAside(6));
    EXPECT_FALSE(descriptors.trySetAside(1)) << "4 held and 6 set aside fill the bound";
    EXPECT_TRUE(descriptors.tryTake(6)) << "what is set aside made a message's count fail";
    EXPECT_FALSE(descriptors.tryTake(1));
    descriptors.release(10);
    descriptors.releaseSetAside(6);
    EXPECT_TRUE(descriptors.trySetAside(10)) << "all was given back";
    descriptors.releaseSetAside(10);
    EXPECT_EQ(descriptors.held(), 0u);
    host_binder::setIncomingDescriptorLimit(0);
}

// A receive of several datagrams gives back what it set aside for their descriptors: with a
// bound that has room for one such receive at a time, every turn still takes several.
TEST(ConnectionReaderTest, EveryTurnTakesSeveralWhereTheBoundHasRoomForOneSuchReceive) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    host_binder::setIncomingMemoryLimit(8 * kMaxDataSize);
    host_binder::setIncomingDescriptorLimit((kMaxDatagramsPerReceive - 1) * kMaxFileDescriptors);
    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(),
                            kMaxDatagramsPerReceive);
    ReceiveArea area(kMaxDatagramsPerReceive);
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("turn " + std::to_string(round));
        ASSERT_TRUE(sendTransactions(pair.sender.get(), kMaxDatagramsPerReceive));
        RecordingSink sink;
        sink.several = true;
        reader.read(area, &sink, [] {});
        EXPECT_EQ(sink.sequences.size(), kMaxDatagramsPerReceive);
        // A connection's first receive takes one datagram; the others took several, each in a
        // slot of its own.
        EXPECT_GT(sink.where.size(), 1u) << "each receive took one datagram";
    }
    EXPECT_EQ(IncomingBounds::descriptors().held(), 0u);
    host_binder::setIncomingDescriptorLimit(0);
}

// A reader that parks for the rest of a message's room keeps the room it holds towards it
// already, so that it resumes with the whole of it reserved and others cannot take it meanwhile.
TEST(ConnectionReaderTest, ParkedReaderKeepsTheRoomItHoldsTowardsItsMessage) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    host_binder::setIncomingMemoryLimit(0);
    const size_t limit = host_binder::incomingMemoryLimit();
    ASSERT_EQ(memory.used(), 0u);

    // A message of two datagrams, then the first datagram of one of the largest size.
    const std::vector<uint8_t> two(kMaxFragmentPayload + 10, 1);
    size_t next = 0;
    ASSERT_EQ(sendDatagrams(pair.sender.get(), oneWay(1), two.data(), two.size(), &next), NO_ERROR);
    const panelmode::test::RawBytes firstOfLargest(kMaxFragmentPayload, 2);
    ASSERT_TRUE(panelmode::test::sendRawDatagram(
            pair.sender.get(),
            panelmode::test::rawDatagram(static_cast<uint16_t>(MessageKind::kTransaction), 1, 7, 2,
                                         kMaxDataSize, 0, kMaxFragmentPayload, firstOfLargest)))
            << strerror(errno);

    // Once the first message is whole, other connections take all the memory left.
    struct FillingSink : MessageSink {
        Next onMessage(IncomingMessage* message) override {
            message->keep();
            kept.push_back(std::move(*message));
            IncomingBounds::Memory& memory = IncomingBounds::memory();
            others = memory.limit() - memory.used();
            EXPECT_TRUE(memory.tryReserve(others));
            return Next::kContinue;
        }
        std::vector<IncomingMessage> kept;
        size_t others = 0;
    } sink;
    {
        ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
        ReceiveArea area(1);
        bool resumed = false;
        EXPECT_EQ(reader.read(area, &sink, [&] { resumed = true; }).end,
                  ConnectionReader::TurnEnd::kParked);
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_FALSE(reader.inProgress()) << "the largest message was begun";
        EXPECT_EQ(memory.used(), limit)
                << "the parked reader gave back the room it held towards the next message";

        memory.release(sink.others);
        EXPECT_TRUE(resumed);
        EXPECT_TRUE(reader.hasCredit());
        EXPECT_EQ(memory.used(), two.size() + kMaxDataSize)
                << "the first message and the whole of the next are reserved";
    }
    EXPECT_EQ(memory.used(), two.size()) << "only the kept message holds memory";
    sink.kept.clear();
    EXPECT_EQ(memory.used(), 0u);
}

// A larger bound lets the readers that parked for want of memory go on, when they now fit.
TEST(ConnectionReaderTest, LargerBoundResumesParkedReadersThatNowFit) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    host_binder::setIncomingMemoryLimit(0);
    const size_t limit = host_binder::incomingMemoryLimit();
    ASSERT_TRUE(memory.tryReserve(limit - 1000));

    const std::vector<uint8_t> large(2 * kMaxFragmentPayload + 10, 2);
    size_t next = 0;
    ASSERT_EQ(sendDatagrams(pair.sender.get(), oneWay(1), large.data(), large.size(), &next),
              NO_ERROR);
    ConnectionReader reader(MessageKind::kTransaction, false, pair.receiver.get(), 8);
    RecordingSink sink;
    ReceiveArea area(1);
    bool resumed = false;
    EXPECT_EQ(reader.read(area, &sink, [&] { resumed = true; }).end,
              ConnectionReader::TurnEnd::kParked);
    EXPECT_FALSE(resumed);

    host_binder::setIncomingMemoryLimit(limit + large.size());
    EXPECT_TRUE(resumed) << "the raised bound did not resume the parked reader";
    EXPECT_EQ(reader.read(area, &sink, [] {}).end, ConnectionReader::TurnEnd::kDrained);
    EXPECT_EQ(sink.sizes, std::vector<size_t>{large.size()});
    memory.release(limit - 1000);
    EXPECT_EQ(memory.used(), 0u);
    host_binder::setIncomingMemoryLimit(0);
}

// The pages that a large datagram touched beyond a thread's reserve go back to the system when
// the area is trimmed; the reserve's stay.
TEST(ReceiveAreaTest, TrimGivesBackThePagesBeyondTheReserve) {
    ReceiveArea area(2);
    ASSERT_TRUE(area.ok());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The pages of [data, data + size) that are in memory.
    auto resident = [page](const uint8_t* data, size_t size) {
        std::vector<unsigned char> pages((size + page - 1) / page);
        if (mincore(const_cast<uint8_t*>(data), size, pages.data()) != 0) {
            ADD_FAILURE() << "mincore: " << strerror(errno);
            return size_t{0};
        }
        size_t count = 0;
        for (unsigned char p : pages) count += p & 1;
        return count;
    };
    memset(area.slot(0), 1, kMaxDatagramSize);
    area.noteReceived(0, kMaxDatagramSize);
    memset(area.slot(1), 2, kMaxDatagramSize);
    area.noteReceived(1, kMaxDatagramSize);
    ASSERT_GT(resident(area.slot(1), kMaxDatagramSize), 0u);

    area.trim();
    EXPECT_EQ(resident(area.slot(1), kMaxDatagramSize), 0u)
            << "the pages beyond the reserve stay in memory";
    EXPECT_GT(resident(area.slot(0), kMaxDatagramSize), 0u) << "the reserve was given back";
}

TEST(SocketIoTest, DescriptorsThatComeWithADatagramAreClosedAndTheDatagramRefused) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    ASSERT_TRUE(panelmode::test::sendRawDatagram(pair.sender.get(), {1}, {writeEnd.get()}))
            << strerror(errno);
    writeEnd.reset();  // the copy in flight is now the pipe's only write end

    std::vector<uint8_t> buffer(kMaxDatagramSize);
    size_t size = 0;
    EXPECT_EQ(receiveDatagram(pair.receiver.get(), buffer.data(), buffer.size(), &size),
              ReceiveResult::kTruncated);
    // The received copy was closed: the pipe has no writer left.
    char end;
    EXPECT_EQ(read(readEnd.get(), &end, 1), 0) << "a received descriptor is still open";
}

}  // namespace
}  // namespace android::binder_internal
