// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The pieces of the layer's I/O on their own: the outgoing queue, the incoming memory bound,
// the reader, the receive path's handling of descriptors.

#define LOG_TAG "BinderTest"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <binder/HostBinderLimits.h>

#include "ConnectionReader.h"
#include "IncomingMemory.h"
#include "MessageAssembler.h"
#include "MessageDecoder.h"
#include "OutgoingQueue.h"
#include "SocketIo.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace android::binder_internal {
namespace {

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

TEST(IncomingMemoryTest, ParkedReadersResumeInTheirOrderWithTheirRoomReserved) {
    IncomingMemory& memory = IncomingMemory::instance();
    host_binder::setIncomingMemoryLimit(0);  // raised to the smallest bound that works
    const size_t limit = host_binder::incomingMemoryLimit();
    EXPECT_EQ(limit, kMaxDataSize + kMaxDatagramSize);
    ASSERT_TRUE(memory.tryReserve(limit - 100));

    std::vector<int> resumed;
    EXPECT_FALSE(memory.reserveOrPark(200, 1, [&] { resumed.push_back(1); }));
    EXPECT_FALSE(memory.reserveOrPark(200, 2, [&] { resumed.push_back(2); }));
    EXPECT_FALSE(memory.reserveOrPark(200, 3, [&] { resumed.push_back(3); }));
    memory.cancel(3);
    // A newcomer does not overtake the waiters, even where it would fit.
    EXPECT_FALSE(memory.tryReserve(50));

    memory.release(150);  // room for the first only
    EXPECT_EQ(resumed, std::vector<int>{1});
    memory.release(400);
    EXPECT_EQ(resumed, (std::vector<int>{1, 2}));
    // What the waiters were given is counted: the limit minus what is left free.
    EXPECT_EQ(memory.used(), limit - 100 - 150 + 200 - 400 + 200);
    memory.release(memory.used());
    EXPECT_EQ(memory.used(), 0u);
}

TEST(ConnectionReaderTest, AtTheBoundTheReaderStopsInsteadOfReading) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    IncomingMemory& memory = IncomingMemory::instance();
    host_binder::setIncomingMemoryLimit(0);
    const size_t limit = host_binder::incomingMemoryLimit();
    ASSERT_TRUE(memory.tryReserve(limit - 1000));

    const std::vector<uint8_t> data(100, 1);
    ASSERT_EQ(sendMessage(pair.sender.get(), MessageKind::kTransaction, 1, 7, 1, data.data(),
                          data.size()),
              NO_ERROR);
    struct Sink : MessageSink {
        Next onMessage(const MessageHeader& header, const uint8_t*, size_t,
                       std::vector<android::binder_internal::UniqueFd>*) override {
            sequences.push_back(header.sequence);
            return Next::kContinue;
        }
        std::vector<uint32_t> sequences;
    } sink;
    ConnectionReader reader(MessageKind::kTransaction, false);
    std::vector<uint8_t> scratch(kMaxDatagramSize);
    bool resumed = false;
    ReadFailure failure;
    EXPECT_EQ(reader.read(
                      pair.receiver.get(), scratch.data(), 1, 8, &sink, 42, [&] { resumed = true; },
                      &failure),
              ConnectionReader::TurnEnd::kParked);
    EXPECT_TRUE(sink.sequences.empty());
    pollfd readable{pair.receiver.get(), POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 0), 1) << "the datagram was taken from the socket";

    memory.release(limit - 1000);
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(reader.hasCredit());
    EXPECT_EQ(reader.read(
                      pair.receiver.get(), scratch.data(), 1, 8, &sink, 42, [] {}, &failure),
              ConnectionReader::TurnEnd::kDrained);
    EXPECT_EQ(sink.sequences, std::vector<uint32_t>{1});
    reader.releaseAll(42);
    EXPECT_EQ(memory.used(), 0u);
}

// A turn that ends early keeps what it received and did not handle; the next turn hands that
// on first and receives no more than it can still handle, so that nothing is carried again.
TEST(ConnectionReaderTest, ATurnReceivesNoMoreThanItCanHandle) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    ASSERT_TRUE(sendTransactions(pair.sender.get(), 20));
    struct Sink : MessageSink {
        bool batchAllowed() override { return true; }
        Next onMessage(const MessageHeader& header, const uint8_t*, size_t,
                       std::vector<android::binder_internal::UniqueFd>*) override {
            sequences.push_back(header.sequence);
            return sequences.size() == stopAfter ? Next::kStop : Next::kContinue;
        }
        size_t stopAfter = 0;
        std::vector<uint32_t> sequences;
    } sink;
    ConnectionReader reader(MessageKind::kTransaction, false);
    constexpr size_t kSlots = 8;
    std::vector<uint8_t> scratch(kSlots * kMaxDatagramSize);
    ReadFailure failure;
    auto turn = [&](size_t maxMessages) {
        return reader.read(
                pair.receiver.get(), scratch.data(), kSlots, maxMessages, &sink, 43, [] {},
                &failure);
    };

    sink.stopAfter = 3;  // the batch of 8 is cut after 3: 5 are carried
    EXPECT_EQ(turn(8), ConnectionReader::TurnEnd::kStopped);
    EXPECT_TRUE(reader.hasCarry());
    sink.stopAfter = 0;
    EXPECT_EQ(turn(8), ConnectionReader::TurnEnd::kLimit);  // 5 carried, 3 received
    EXPECT_FALSE(reader.hasCarry());
    EXPECT_EQ(turn(8), ConnectionReader::TurnEnd::kLimit);
    EXPECT_FALSE(reader.hasCarry());
    EXPECT_EQ(turn(8), ConnectionReader::TurnEnd::kDrained);
    std::vector<uint32_t> expected;
    for (uint32_t sequence = 1; sequence <= 20; ++sequence) expected.push_back(sequence);
    EXPECT_EQ(sink.sequences, expected);
    reader.releaseAll(43);
    EXPECT_EQ(IncomingMemory::instance().used(), 0u);
}

// A batch that takes fewer datagrams than it asked for has emptied the socket: the turn ends
// there, and what comes meanwhile waits for the next turn. A connection that ended after the
// batch still ends in the same turn.
TEST(ConnectionReaderTest, ABatchThatEmptiesTheSocketEndsTheTurn) {
    struct Sink : MessageSink {
        bool batchAllowed() override { return true; }
        Next onMessage(const MessageHeader& header, const uint8_t*, size_t,
                       std::vector<android::binder_internal::UniqueFd>*) override {
            sequences.push_back(header.sequence);
            if (header.sequence == 3 && sendLate >= 0) {
                // Arrives while the turn handles what it took.
                sendMessage(sendLate, MessageKind::kTransaction, 1, 7, 4, nullptr, 0);
            }
            return Next::kContinue;
        }
        int sendLate = -1;
        std::vector<uint32_t> sequences;
    };
    constexpr size_t kSlots = 8;
    std::vector<uint8_t> scratch(kSlots * kMaxDatagramSize);
    ReadFailure failure;

    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    ASSERT_TRUE(sendTransactions(pair.sender.get(), 3));
    Sink sink;
    sink.sendLate = pair.sender.get();
    ConnectionReader reader(MessageKind::kTransaction, false);
    auto turn = [&](int fd) {
        return reader.read(
                fd, scratch.data(), kSlots, 8, &sink, 44, [] {}, &failure);
    };
    EXPECT_EQ(turn(pair.receiver.get()), ConnectionReader::TurnEnd::kDrained);
    EXPECT_EQ(sink.sequences, (std::vector<uint32_t>{1, 2, 3}));
    pollfd readable{pair.receiver.get(), POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 0), 1) << "the late datagram waits for the next turn";
    EXPECT_EQ(turn(pair.receiver.get()), ConnectionReader::TurnEnd::kDrained);
    EXPECT_EQ(sink.sequences, (std::vector<uint32_t>{1, 2, 3, 4}));
    reader.releaseAll(44);

    SocketPair ended;
    ASSERT_TRUE(ended.sender.ok());
    ASSERT_TRUE(sendTransactions(ended.sender.get(), 2));
    ended.sender.reset();
    Sink endedSink;
    ConnectionReader endedReader(MessageKind::kTransaction, false);
    EXPECT_EQ(endedReader.read(
                      ended.receiver.get(), scratch.data(), kSlots, 8, &endedSink, 45, [] {},
                      &failure),
              ConnectionReader::TurnEnd::kFailed);
    EXPECT_EQ(failure.error, ConnectionError::kClosed);
    EXPECT_EQ(endedSink.sequences, (std::vector<uint32_t>{1, 2}));
    endedReader.releaseAll(45);
    EXPECT_EQ(IncomingMemory::instance().used(), 0u);
}

TEST(SocketIoTest, DescriptorsThatComeWithADatagramAreClosedAndTheDatagramRefused) {
    SocketPair pair;
    ASSERT_TRUE(pair.sender.ok());
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    uint8_t byte = 1;
    iovec iov{&byte, 1};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    const int passed = writeEnd.get();
    memcpy(CMSG_DATA(header), &passed, sizeof(int));
    ASSERT_EQ(sendmsg(pair.sender.get(), &message, MSG_NOSIGNAL), 1);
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
