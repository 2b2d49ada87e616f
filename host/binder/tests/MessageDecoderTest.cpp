// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "wire/MessageAssembler.h"
#include "wire/MessageDecoder.h"
#include "wire/SocketIo.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {
namespace {

using UniqueFd = base::unique_fd;

// Sequence 9 is fixed, so headers built here belong to the same call unless a test changes it.
// Flags and codeOrStatus stay zero from the value initialization. Nothing is checked for
// consistency, which lets the cases below describe impossible sizes and offsets.
DatagramHeader header(MessageKind kind, uint32_t totalSize, uint32_t offset, uint32_t payloadSize) {
    DatagramHeader h{};
    h.magic = kWireMagic;
    h.version = kWireVersion;
    h.kind = static_cast<uint16_t>(kind);
    h.sequence = 9;
    h.totalSize = totalSize;
    h.offset = offset;
    h.payloadSize = payloadSize;
    return h;
}

// The payload length is separate from h.payloadSize, so a case can announce 8 bytes and carry 4 or
// 12. The header is copied over the front of the filled buffer, and the 0xab bytes after it are
// the payload.
std::vector<uint8_t> datagram(const DatagramHeader& h, size_t payloadBytes) {
    std::vector<uint8_t> bytes(kHeaderSize + payloadBytes, 0xab);
    memcpy(bytes.data(), &h, kHeaderSize);
    return bytes;
}

// Each case owns its raw bytes, because a decoded datagram points into them instead of holding a
// copy.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    DecodeError expected;
};

// Builds the table in two parts: first the sizes and offsets that header() can express directly,
// then headers with one field overwritten after they are built. Valid shapes stand among the bad
// ones, so a decoder that refused everything would fail too.
std::vector<DecodeCase> decodeCases() {
    const auto tx = MessageKind::kTransaction;
    const auto reply = MessageKind::kReply;
    const auto fragment = MessageKind::kFragment;
    const auto accepted = MessageKind::kAccepted;
    // The offset grid follows from this size: a message of chunk + 1 bytes travels as chunk bytes
    // at offset 0 and 1 byte at offset chunk. A first datagram carrying only 100 of those bytes is
    // refused, as is a fragment at offset 100.
    const uint32_t chunk = kMaxFragmentPayload;
    std::vector<DecodeCase> cases = {
            {"accepted", datagram(header(accepted, 0, 0, 0), 0), DecodeError::kNone},
            {"accepted with data", datagram(header(accepted, 4, 0, 4), 4),
             DecodeError::kBadPayloadSize},
            {"small transaction", datagram(header(tx, 8, 0, 8), 8), DecodeError::kNone},
            {"empty reply", datagram(header(reply, 0, 0, 0), 0), DecodeError::kNone},
            {"first of two", datagram(header(tx, chunk + 1, 0, chunk), chunk), DecodeError::kNone},
            {"last of two", datagram(header(fragment, chunk + 1, chunk, 1), 1), DecodeError::kNone},
            {"no bytes", {}, DecodeError::kTooShort},
            {"half a header", std::vector<uint8_t>(kHeaderSize / 2, 0), DecodeError::kTooShort},
            {"payload shorter than announced", datagram(header(tx, 8, 0, 8), 4),
             DecodeError::kBadPayloadSize},
            {"payload longer than announced", datagram(header(tx, 8, 0, 8), 12),
             DecodeError::kBadPayloadSize},
            {"short first datagram of a long message", datagram(header(tx, chunk + 1, 0, 100), 100),
             DecodeError::kBadPayloadSize},
            {"over 1 MiB", datagram(header(tx, kMaxDataSize + 1, 0, chunk), chunk),
             DecodeError::kTooLarge},
            {"huge size", datagram(header(tx, 0xffffffff, 0, chunk), chunk),
             DecodeError::kTooLarge},
            {"first datagram at an offset", datagram(header(tx, 2 * chunk, chunk, chunk), chunk),
             DecodeError::kBadOffset},
            {"fragment at 0", datagram(header(fragment, 8, 0, 8), 8), DecodeError::kBadOffset},
            {"fragment off the grid", datagram(header(fragment, 3 * chunk, 100, chunk), chunk),
             DecodeError::kBadOffset},
            {"fragment past the end", datagram(header(fragment, chunk, chunk, 0), 0),
             DecodeError::kBadOffset},
    };

    // The header is rebuilt from a valid one before each change below, so exactly one field is
    // wrong per case. A bad value left over from the previous case could be the one the decoder
    // reports.
    DatagramHeader h = header(tx, 0, 0, 0);
    h.magic = 0x12345678;
    cases.push_back({"bad magic", datagram(h, 0), DecodeError::kBadMagic});
    h = header(tx, 0, 0, 0);
    h.version = 2;
    cases.push_back({"future version", datagram(h, 0), DecodeError::kBadVersion});
    for (uint16_t kind : {0, 5, 0xffff}) {
        h = header(tx, 0, 0, 0);
        h.kind = kind;
        cases.push_back({"unknown kind", datagram(h, 0), DecodeError::kBadKind});
    }
    h = header(tx, 0, 0, 0);
    h.flags = 0x10;
    cases.push_back({"unknown transaction flag", datagram(h, 0), DecodeError::kBadFlags});
    h = header(reply, 0, 0, 0);
    // The same bit is accepted on a transaction, as the round trip test below sends it, so the
    // flags have to be judged together with the kind.
    h.flags = 1;
    cases.push_back({"flags on a reply", datagram(h, 0), DecodeError::kBadFlags});
    // Apart from the code set next, this is the valid "last of two" header, so only the code can
    // cause the refusal.
    h = header(fragment, chunk + 1, chunk, 1);
    h.codeOrStatus = 5;
    cases.push_back({"code on a fragment", datagram(h, 1), DecodeError::kBadFlags});
    h = header(accepted, 0, 0, 0);
    h.codeOrStatus = 1;
    cases.push_back({"code on an accepted note", datagram(h, 0), DecodeError::kBadFlags});
    return cases;
}

// The table is walked with EXPECT, so one wrong result does not hide the cases after it. For
// accepted datagrams the payload must point just behind the header inside the input, which means
// the input has to outlive the decoded datagram.
TEST(MessageDecoderTest, ChecksEveryHeaderField) {
    for (const DecodeCase& c : decodeCases()) {
        Datagram decoded{};
        EXPECT_EQ(decodeDatagram(c.bytes.data(), c.bytes.size(), &decoded), c.expected)
                << c.name << ": " << describeDecodeError(c.expected);
        if (c.expected == DecodeError::kNone) {
            EXPECT_EQ(decoded.payload, c.bytes.data() + kHeaderSize) << c.name;
        }
    }
}

// Feeds datagrams to an assembler, expecting `error` at the last one (kNone: all accepted).
struct AssemblyCase {
    const char* name;
    // The kind of message the assembler is set up to receive: transactions on the server's side,
    // replies on the client's.
    MessageKind expected;
    std::vector<DatagramHeader> datagrams;
    DecodeError error;
};

// Every datagram here passes decodeDatagram() on its own. The errors appear only against what the
// assembler has already taken or the kind it expects, so they are its to find.
TEST(MessageAssemblerTest, RefusesDatagramsThatDoNotContinueTheMessage) {
    const uint32_t chunk = kMaxFragmentPayload;
    const auto tx = MessageKind::kTransaction;
    const auto fragment = MessageKind::kFragment;
    // Differs from the fragment the assembler would accept only in its sequence, 10 instead of the
    // 9 that header() sets.
    DatagramHeader otherSequence = header(fragment, 2 * chunk, chunk, chunk);
    otherSequence.sequence = 10;
    const AssemblyCase cases[] = {
            {"fragment first",
             tx,
             {header(fragment, 2 * chunk, chunk, chunk)},
             DecodeError::kUnexpectedFragment},
            {"new message inside one",
             tx,
             {header(tx, 2 * chunk, 0, chunk), header(tx, 8, 0, 8)},
             DecodeError::kUnexpectedFragment},
            {"fragment of another call",
             tx,
             {header(tx, 2 * chunk, 0, chunk), otherSequence},
             DecodeError::kFragmentMismatch},
            {"fragment of another size",
             tx,
             {header(tx, 2 * chunk, 0, chunk), header(fragment, 3 * chunk, chunk, chunk)},
             DecodeError::kFragmentMismatch},
            {"fragment skipping ahead",
             tx,
             {header(tx, 3 * chunk, 0, chunk), header(fragment, 3 * chunk, 2 * chunk, chunk)},
             DecodeError::kFragmentMismatch},
            {"reply sent to a server",
             tx,
             {header(MessageKind::kReply, 0, 0, 0)},
             DecodeError::kUnexpectedKind},
            {"transaction sent to a client",
             MessageKind::kReply,
             {header(tx, 0, 0, 0)},
             DecodeError::kUnexpectedKind},
    };
    for (const AssemblyCase& c : cases) {
        // A new assembler per case keeps a half-built message from one case out of the next.
        MessageAssembler assembler(c.expected);
        DecodeError error = DecodeError::kNone;
        for (const DatagramHeader& h : c.datagrams) {
            const std::vector<uint8_t> bytes = datagram(h, h.payloadSize);
            Datagram decoded{};
            ASSERT_EQ(decodeDatagram(bytes.data(), bytes.size(), &decoded), DecodeError::kNone)
                    << c.name;
            bool complete = false;
            error = assembler.add(decoded, &complete);
            // Stops at the first refusal, so a later datagram cannot overwrite the error compared
            // below.
            if (error != DecodeError::kNone) break;
        }
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// sendMessage() on one end of a socket pair, the receiving path on the other.
class WireRoundTripTest : public ::testing::TestWithParam<size_t> {};

// SOCK_SEQPACKET keeps datagram boundaries, so each receive yields one header with its payload.
// The loop runs poll, receive, decode and add until the assembler reports the message complete,
// and only then takes it.
TEST_P(WireRoundTripTest, MessageArrivesWhole) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd sender(fds[0]);
    UniqueFd receiver(fds[1]);
    const size_t size = GetParam();
    std::vector<uint8_t> data(size);
    // The bytes run 1, 32, 63 and so on. As 31 is odd, 256 consecutive bytes are all different, so
    // data shifted by less than 256 bytes fails the final comparison.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + 1);

    // Large messages fill the socket's buffer: send from another thread.
    status_t sent = UNKNOWN_ERROR;
    // The thread writes the status by reference, so it may be read only after the join below.
    std::thread sending([&] {
        sent = sendMessage(sender.get(), MessageKind::kTransaction, 1, 77, 5, data.data(), size);
    });
    MessageAssembler assembler(MessageKind::kTransaction);
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    bool complete = false;
    size_t datagrams = 0;
    while (!complete) {
        // receiveDatagram() returns kEmpty instead of waiting when nothing is queued, so poll()
        // does the waiting, for at most 10 seconds per datagram.
        pollfd pfd{receiver.get(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 10000), 1);
        size_t received = 0;
        ASSERT_EQ(receiveDatagram(receiver.get(), buffer.data(), buffer.size(), &received),
                  ReceiveResult::kDatagram);
        Datagram decoded{};
        ASSERT_EQ(decodeDatagram(buffer.data(), received, &decoded), DecodeError::kNone);
        // The buffer is reused for the next datagram, so the assembler must have its own copy of
        // the payload by the time add() returns.
        ASSERT_EQ(assembler.add(decoded, &complete), DecodeError::kNone);
        ++datagrams;
    }
    sending.join();
    EXPECT_EQ(sent, NO_ERROR);
    // Rounds up: kMaxFragmentPayload bytes need one datagram and one byte more needs two. The
    // formula gives 0 for an empty message, which still takes one datagram to carry its header.
    EXPECT_EQ(datagrams, size == 0 ? 1 : (size + kMaxFragmentPayload - 1) / kMaxFragmentPayload);
    const Message message = assembler.take();
    EXPECT_EQ(message.kind, MessageKind::kTransaction);
    EXPECT_EQ(message.flags, 1u);
    EXPECT_EQ(message.codeOrStatus, 77);
    EXPECT_EQ(message.sequence, 5u);
    EXPECT_EQ(message.data, data);
}

// The sizes sit on both sides of the step from one datagram to two, and at the two ends of the
// permitted range.
INSTANTIATE_TEST_SUITE_P(Sizes, WireRoundTripTest,
                         ::testing::Values(0, 1, kMaxFragmentPayload - 1, kMaxFragmentPayload,
                                           kMaxFragmentPayload + 1, kMaxDataSize));

// One byte over the limit must be refused before the first datagram leaves. The receiver finding
// nothing queued shows that no partial message was sent.
TEST(SocketIoTest, OversizedMessageIsNotSent) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd sender(fds[0]);
    UniqueFd receiver(fds[1]);
    std::vector<uint8_t> data(kMaxDataSize + 1);
    EXPECT_EQ(
            sendMessage(sender.get(), MessageKind::kTransaction, 0, 1, 1, data.data(), data.size()),
            FAILED_TRANSACTION);
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    size_t received = 0;
    EXPECT_EQ(receiveDatagram(receiver.get(), buffer.data(), buffer.size(), &received),
              ReceiveResult::kEmpty);
}

TEST(SocketIoTest, ReceiverTellsDatagramsFromTheEnd) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd sender(fds[0]);
    UniqueFd receiver(fds[1]);
    // One byte more than the receive buffer holds. The excess is discarded with its datagram, so
    // the next receive starts at the next one.
    std::vector<uint8_t> big(kMaxDatagramSize + 1, 0);
    ASSERT_EQ(send(sender.get(), big.data(), big.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(big.size()));
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    size_t received = 0;
    EXPECT_EQ(receiveDatagram(receiver.get(), buffer.data(), buffer.size(), &received),
              ReceiveResult::kTruncated);
    // An empty datagram is not the end of the connection (and too short to decode).
    ASSERT_EQ(send(sender.get(), buffer.data(), 0, MSG_NOSIGNAL), 0);
    // A value the call has to overwrite, so the 0 checked below comes from this receive and not
    // from an earlier one.
    received = 99;
    EXPECT_EQ(receiveDatagram(receiver.get(), buffer.data(), buffer.size(), &received),
              ReceiveResult::kDatagram);
    EXPECT_EQ(received, 0u);
    // The queue is empty by now, so the next receive meets the end of the connection. recv()
    // returns 0 for this as well as for an empty datagram, so the length alone cannot tell them
    // apart.
    sender.reset();
    EXPECT_EQ(receiveDatagram(receiver.get(), buffer.data(), buffer.size(), &received),
              ReceiveResult::kClosed);
}

}  // namespace
}  // namespace android::binder_internal
