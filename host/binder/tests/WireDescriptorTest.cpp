// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// File descriptors on the wire: what a datagram may declare, how they travel with a message's
// first datagram, and that a refused datagram leaves none open.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

#include "RawWire.h"
#include "client/OutgoingQueue.h"
#include "wire/MessageAssembler.h"
#include "wire/MessageDecoder.h"
#include "wire/SocketIo.h"
#include "wire/WireFormat.h"

namespace {

using android::FAILED_TRANSACTION;
using android::NO_ERROR;
using android::binder_internal::Datagram;
using android::binder_internal::decodeDatagram;
using android::binder_internal::DecodeError;
using android::binder_internal::kMaxDatagramSize;
using android::binder_internal::kMaxFileDescriptors;
using android::binder_internal::kMaxFragmentPayload;
using android::binder_internal::Message;
using android::binder_internal::MessageAssembler;
using android::binder_internal::MessageHeader;
using android::binder_internal::MessageKind;
using android::binder_internal::OutgoingQueue;
using android::binder_internal::receiveDatagram;
using android::binder_internal::ReceiveResult;
using android::binder_internal::sendMessage;
using UniqueFd = android::base::unique_fd;

// Exercises the wire layer directly, without a service: the decoder with hand-made headers, then
// sending, receiving and queueing over a local socket pair. Leaks are found with pipes: a test
// passes on a pipe's write end, closes its own copy and reads the other end, which reports
// end-of-file only when no copy is left in a process or in a socket. For that reason the order of
// closing and reading matters throughout. Each row of this type pairs the count a header declares
// with the count said to have arrived.
struct DeclarationCase {
    const char* name;
    MessageKind kind;
    uint8_t declared;
    size_t received;
    DecodeError error;
};

// The decoder compares two numbers only, so no real descriptors are needed: `declared` is written
// into the header and `received` is passed as an argument.
TEST(WireDescriptorTest, DatagramsMustDeclareExactlyTheDescriptorsTheyCarry) {
    constexpr auto kTx = MessageKind::kTransaction;
    constexpr auto kReply = MessageKind::kReply;
    constexpr auto kMismatch = DecodeError::kDescriptorMismatch;
    // 253 descriptors pass and 254 fail although both counts agree in each row, which pins the
    // maximum. An accepted message may carry none, even with matching counts.
    const DeclarationCase cases[] = {
            {"none", kTx, 0, 0, DecodeError::kNone},
            {"two", kTx, 2, 2, DecodeError::kNone},
            {"the most, in a reply", kReply, 253, 253, DecodeError::kNone},
            {"carried, not declared", kTx, 0, 1, kMismatch},
            {"declared, not carried", kTx, 1, 0, kMismatch},
            {"fewer declared", kReply, 2, 3, kMismatch},
            {"over the most", kTx, 254, 254, kMismatch},
            {"on an accepted message", MessageKind::kAccepted, 1, 1, kMismatch},
    };
    for (const DeclarationCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = panelmode::test::rawHeader(static_cast<uint16_t>(c.kind), 0);
        panelmode::test::declareDescriptors(&bytes, c.declared);
        Datagram datagram;
        EXPECT_EQ(decodeDatagram(bytes.data(), bytes.size(), c.received, &datagram), c.error);
    }

    // A fragment carries none, even when it says it does.
    std::vector<uint8_t> bytes = panelmode::test::rawDatagram(
            static_cast<uint16_t>(MessageKind::kFragment), 0, 0, 0, kMaxFragmentPayload + 4,
            kMaxFragmentPayload, 4, std::vector<uint8_t>(4, 0));
    // The fragment is otherwise well formed: its 4 bytes start at kMaxFragmentPayload and end
    // exactly at the declared total. Declared and received counts agree too, so the refusal is due
    // to the kind of datagram alone.
    panelmode::test::declareDescriptors(&bytes, 1);
    Datagram datagram;
    EXPECT_EQ(decodeDatagram(bytes.data(), bytes.size(), 1, &datagram),
              DecodeError::kDescriptorMismatch);
}

// Owns both ends, which close when the pair goes out of scope.
struct SocketPair {
    UniqueFd sender;
    UniqueFd receiver;
};

SocketPair makeSocketPair() {
    int fds[2] = {-1, -1};
    // SOCK_SEQPACKET keeps datagram boundaries, so one receive matches one send. The check is not
    // fatal because gtest's fatal assertions need a function returning void; after a failure the
    // pair holds -1 twice.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0) << strerror(errno);
    return SocketPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Tests reset writeEnd early, to leave the copies under test as the only ones.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// A pipe whose read end does not block: readState() tells whether a write end is still open.
Pipe makePipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0) << strerror(errno);
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// What the read end of a pipe holds: the bytes waiting, then "|open" while a write end is
// open somewhere or "|closed" once none is.
std::string readState(int readEnd) {
    std::string text;
    char buffer[256];
    for (;;) {
        // Reading uses the bytes up, so a second call reports only what was written since the
        // first.
        const ssize_t n = read(readEnd, buffer, sizeof(buffer));
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // read() returns 0 only when no write end exists any more, counting those still travelling
        // in a socket. An empty pipe with a writer fails instead, as the read end does not block,
        // and gives "|open".
        return text + (n == 0 ? "|closed" : "|open");
    }
}

TEST(WireDescriptorTest, DescriptorsTravelWithTheFirstDatagramOfAMessage) {
    SocketPair sockets = makeSocketPair();
    std::vector<Pipe> pipes(3);
    std::vector<int> writeEnds;
    for (Pipe& p : pipes) {
        p = makePipe();
        // Plain numbers for sendMessage(); the pipes go on owning the descriptors.
        writeEnds.push_back(p.writeEnd.get());
    }
    // Two fragments, so that the second must come without descriptors.
    std::vector<uint8_t> data(kMaxFragmentPayload + 8, 0x42);
    ASSERT_EQ(sendMessage(sockets.sender.get(), MessageKind::kTransaction, 0, 9, 4, data.data(),
                          data.size(), writeEnds.data(), writeEnds.size()),
              NO_ERROR);
    // From here on the copies travelling in the socket are the only write ends, so the pipes
    // depend on what the receiver does with them.
    for (Pipe& p : pipes) p.writeEnd.reset();

    MessageAssembler assembler(MessageKind::kTransaction);
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    bool complete = false;
    for (size_t fragment = 0; fragment < 2; ++fragment) {
        SCOPED_TRACE(fragment);
        size_t size = 0;
        // Fresh for each datagram, so the count checked below belongs to this fragment alone.
        std::vector<UniqueFd> fds;
        ASSERT_EQ(
                receiveDatagram(sockets.receiver.get(), buffer.data(), buffer.size(), &size, &fds),
                ReceiveResult::kDatagram);
        EXPECT_EQ(fds.size(), fragment == 0 ? 3u : 0u);
        Datagram datagram;
        ASSERT_EQ(decodeDatagram(buffer.data(), size, fds.size(), &datagram), DecodeError::kNone);
        // The assembler moves the descriptors out of `fds` and into the message it is building,
        // and sets `complete` with the last fragment.
        ASSERT_EQ(assembler.add(datagram, &fds, &complete), DecodeError::kNone);
        EXPECT_TRUE(fds.empty()) << "the message took them";
    }
    ASSERT_TRUE(complete);
    Message message = assembler.take();
    EXPECT_EQ(message.data, data);
    ASSERT_EQ(message.fds.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Close-on-exec does not travel with a descriptor: the receiving side has to set it anew,
        // or a program started later would inherit the descriptor.
        EXPECT_NE(fcntl(message.fds[i].get(), F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec";
        const std::string text = "through " + std::to_string(i);
        // A different text through each one shows that the order was kept: descriptor 1 must lead
        // to pipe 1.
        ASSERT_EQ(write(message.fds[i].get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    // Closes the last write ends. If receiving had left another copy open, the states below would
    // end in "|open".
    message.fds.clear();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(readState(pipes[i].readEnd.get()), "through " + std::to_string(i) + "|closed");
    }
}

TEST(WireDescriptorTest, MessagesThatCannotCarryTheirDescriptorsAreNotSent) {
    SocketPair sockets = makeSocketPair();
    Pipe p = makePipe();
    // One descriptor repeated: the limit counts entries, not distinct descriptors.
    const std::vector<int> tooMany(kMaxFileDescriptors + 1, p.writeEnd.get());
    EXPECT_EQ(sendMessage(sockets.sender.get(), MessageKind::kTransaction, 0, 1, 1, nullptr, 0,
                          tooMany.data(), tooMany.size()),
              FAILED_TRANSACTION);
    int closed = -1;
    {
        // The block closes this pipe at its end, which leaves `closed` as a number that is no
        // longer open. Nothing may open a descriptor before the send below, or the number could be
        // in use again.
        Pipe other = makePipe();
        closed = other.writeEnd.get();
    }
    // A valid descriptor comes first, so the send has to fail as a whole and not pass on the part
    // that works.
    const int notOpen[] = {p.writeEnd.get(), closed};
    EXPECT_EQ(sendMessage(sockets.sender.get(), MessageKind::kTransaction, 0, 1, 1, nullptr, 0,
                          notOpen, 2),
              -EBADF);
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    size_t size = 0;
    std::vector<UniqueFd> fds;
    // A single receive covers both refused sends: had either put a datagram in the socket, it
    // would turn up here.
    EXPECT_EQ(receiveDatagram(sockets.receiver.get(), buffer.data(), buffer.size(), &size, &fds),
              ReceiveResult::kEmpty)
            << "nothing was sent";
}

// Sends one datagram of `bytes` with `count` copies of `fd` attached.
void sendWithDescriptors(int socketFd, const std::vector<uint8_t>& bytes, int fd, size_t count) {
    // A fatal failure ends only this helper; the calling test goes on.
    ASSERT_TRUE(panelmode::test::sendRawDatagram(socketFd, bytes, std::vector<int>(count, fd)))
            << strerror(errno);
}

// Lowers this process's descriptor limit so that no descriptor can be made, for its lifetime.
class NoNewDescriptors {
public:
    NoNewDescriptors() {
        getrlimit(RLIMIT_NOFILE, &mSaved);
        // Duplicating yields the lowest free number, which is closed again at once. If 0 to 6 are
        // open it is 7, and a limit of 7 allows numbers up to 6 only, so every new descriptor is
        // refused while the open ones keep working.
        const int lowestFree = fcntl(0, F_DUPFD_CLOEXEC, 0);
        close(lowestFree);
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        rlimit lowered = mSaved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0) << strerror(errno);
    }
    ~NoNewDescriptors() { setrlimit(RLIMIT_NOFILE, &mSaved); }

private:
    rlimit mSaved{};
};

TEST(WireDescriptorTest, RefusedDatagramsLeaveNoDescriptorOpen) {
    const std::vector<uint8_t> bytes(40, 0x11);
    std::vector<uint8_t> buffers(2 * kMaxDatagramSize);

    // Where no descriptor is expected.
    {
        SocketPair sockets = makeSocketPair();
        Pipe p = makePipe();
        sendWithDescriptors(sockets.sender.get(), bytes, p.writeEnd.get(), 2);
        // Must come after the send and before readState(): with this copy still open the pipe
        // could never report "|closed".
        p.writeEnd.reset();
        size_t size = 0;
        // Called without a place for descriptors, so two that arrive anyway make the datagram
        // unacceptable.
        EXPECT_EQ(receiveDatagram(sockets.receiver.get(), buffers.data(), kMaxDatagramSize, &size),
                  ReceiveResult::kTruncated);
        EXPECT_EQ(readState(p.readEnd.get()), "|closed");
    }
    // A datagram too large for the buffer.
    {
        SocketPair sockets = makeSocketPair();
        Pipe p = makePipe();
        // One byte more than the capacity passed to receiveDatagram().
        const std::vector<uint8_t> big(kMaxDatagramSize + 1, 0x22);
        sendWithDescriptors(sockets.sender.get(), big, p.writeEnd.get(), 1);
        // The second datagram shows that the first refusal used up one whole datagram and left the
        // next receive in step.
        sendWithDescriptors(sockets.sender.get(), big, p.writeEnd.get(), 1);
        p.writeEnd.reset();
        size_t size = 0;
        std::vector<UniqueFd> fds;
        EXPECT_EQ(receiveDatagram(sockets.receiver.get(), buffers.data(), kMaxDatagramSize, &size,
                                  &fds),
                  ReceiveResult::kTruncated);
        EXPECT_TRUE(fds.empty());
        EXPECT_EQ(receiveDatagram(sockets.receiver.get(), buffers.data(), kMaxDatagramSize, &size,
                                  &fds),
                  ReceiveResult::kTruncated);
        EXPECT_TRUE(fds.empty());
        // Covers both datagrams: one descriptor left over from either would keep the pipe open.
        EXPECT_EQ(readState(p.readEnd.get()), "|closed");
    }
    // Descriptors the kernel could not install (the limit is reached): MSG_CTRUNC.
    {
        SocketPair sockets = makeSocketPair();
        Pipe p = makePipe();
        // Sent before the limit drops; the kernel has to make new descriptors only when the
        // datagram is received.
        sendWithDescriptors(sockets.sender.get(), bytes, p.writeEnd.get(), 2);
        p.writeEnd.reset();
        ReceiveResult result;
        {
            // Lives for this one receive, so the old limit is back before the results are checked.
            NoNewDescriptors limit;
            size_t size = 0;
            std::vector<UniqueFd> fds;
            result = receiveDatagram(sockets.receiver.get(), buffers.data(), kMaxDatagramSize,
                                     &size, &fds);
        }
        EXPECT_EQ(result, ReceiveResult::kTruncated);
        EXPECT_EQ(readState(p.readEnd.get()), "|closed");
    }
}

// Receives the whole messages waiting on `fd`, descriptors and all.
std::vector<Message> receiveMessages(int fd, MessageAssembler* assembler) {
    std::vector<Message> messages;
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    size_t size = 0;
    std::vector<UniqueFd> fds;
    // Ends at the first result other than a datagram, which includes an empty socket. The
    // assembler belongs to the caller, so a message whose fragments are only partly here is
    // finished by a later call.
    while (receiveDatagram(fd, buffer.data(), buffer.size(), &size, &fds) ==
           ReceiveResult::kDatagram) {
        Datagram datagram;
        bool complete = false;
        // The datagram is added only if it decoded; add() also empties `fds` for the next round.
        if (decodeDatagram(buffer.data(), size, fds.size(), &datagram) != DecodeError::kNone ||
            assembler->add(datagram, &fds, &complete) != DecodeError::kNone) {
            ADD_FAILURE() << "a datagram the queue sent was refused";
            break;
        }
        if (complete) messages.push_back(assembler->take());
    }
    return messages;
}

TEST(WireDescriptorTest, QueuedMessagesKeepTheirDescriptorsUntilSentOrDropped) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "sent");
        SocketPair sockets = makeSocketPair();
        bool watched = false;
        // The queue asks to watch the socket once it has to hold a message back, and that request
        // ends the loop below. The callback refers to `watched`, which is declared first and so
        // outlives the queue.
        OutgoingQueue queue(1 << 20, 64, [&](bool watch) { watched = watch; });
        const std::vector<uint8_t> filler(1000, 0x33);
        uint32_t sequence = 0;
        // Until the socket is full: then the next message waits in the queue.
        while (!watched) {
            ASSERT_EQ(queue.send(sockets.sender.get(),
                                 MessageHeader{MessageKind::kTransaction, 1, 7, ++sequence},
                                 filler.data(), filler.size()),
                      NO_ERROR);
            // Stops the test if the queue never reports a full socket.
            ASSERT_LT(sequence, 100000u) << "the socket never filled";
        }
        Pipe p = makePipe();
        // The same descriptor twice, so the receiver must end up with two separate copies of it.
        const int fds[] = {p.writeEnd.get(), p.writeEnd.get()};
        const uint32_t withFds = ++sequence;
        ASSERT_EQ(queue.send(sockets.sender.get(),
                             MessageHeader{MessageKind::kTransaction, 1, 7, withFds}, nullptr, 0,
                             fds, 2),
                  NO_ERROR);
        // The filler that no longer fitted and the message with descriptors behind it.
        ASSERT_EQ(queue.queuedMessages(), 2u);
        // The caller's descriptor is gone; the queue's duplicates keep the pipe open.
        p.writeEnd.reset();
        EXPECT_EQ(readState(p.readEnd.get()), "|open");

        if (dropped) {
            queue.clear();
            // Nothing of this message had reached the socket, so the queue's duplicates were the
            // last write ends.
            EXPECT_EQ(readState(p.readEnd.get()), "|closed");
            continue;
        }
        MessageAssembler assembler(MessageKind::kTransaction);
        std::vector<Message> received;
        // Each round empties the socket and then lets the queue refill it. Messages arrive in
        // sequence order, so the loop is done once the last one received has number withFds; the
        // round limit keeps a stuck queue from hanging the test.
        for (int round = 0;
             round < 10000 && (received.empty() || received.back().sequence < withFds); ++round) {
            for (Message& m : receiveMessages(sockets.receiver.get(), &assembler)) {
                received.push_back(std::move(m));
            }
            ASSERT_EQ(queue.drain(sockets.sender.get()), NO_ERROR);
        }
        ASSERT_FALSE(received.empty());
        Message& last = received.back();
        ASSERT_EQ(last.sequence, withFds);
        ASSERT_EQ(last.fds.size(), 2u);
        // The descriptors must not have slipped onto a filler message.
        for (size_t i = 0; i + 1 < received.size(); ++i) EXPECT_TRUE(received[i].fds.empty());
        EXPECT_EQ(queue.queuedMessages(), 0u);
        EXPECT_EQ(readState(p.readEnd.get()), "|open") << "the receiver's copies";
        ASSERT_EQ(write(last.fds[1].get(), "q", 1), 1);
        // Closes the receiver's copies by destroying the messages; `last` refers into this vector
        // and must not be used afterwards.
        received.clear();
        EXPECT_EQ(readState(p.readEnd.get()), "q|closed") << "the queue kept no copy once sent";
    }
}

}  // namespace
