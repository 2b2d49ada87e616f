// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Bad input sent across the wire to a running host: malformed datagrams on a raw socket to the
// service's socket, and well-formed transactions that the service refuses, sent with
// binder-service. The host refuses or answers each one as designed and logs it, and a good
// client connected all along keeps being served in the same run.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <utils/Errors.h>

#include <android-base/unique_fd.h>
#include <panelmode/IPanelService.h>
#include "ChildProcess.h"
#include "PanelLog.h"
#include "RawWire.h"
#include "RoleProtocol.h"
#include "TempDir.h"
#include "runtime/ConnectionReader.h"
#include "wire/MessageDecoder.h"
#include "wire/WireFormat.h"

namespace panelmode::test {
namespace {

using android::binder_internal::ConnectionError;
using android::binder_internal::DatagramHeader;
using android::binder_internal::DecodeError;
using android::binder_internal::describeFailure;
using android::binder_internal::kHeaderSize;
using android::binder_internal::kMaxDataSize;
using android::binder_internal::kMaxFragmentPayload;
using android::binder_internal::ReadFailure;
using UniqueFd = android::base::unique_fd;

// Bounds each wait on a child process or a socket in these tests. It is reached only when
// something expected does not happen, so a passing run does not pay for it.
constexpr std::chrono::seconds kTimeout(30);
constexpr uint32_t kTransaction = 1;
constexpr uint32_t kReply = 2;
constexpr uint32_t kFragment = 3;
// The tool cases below give the same code as the text "1", and use "2" as the code that the
// service does not know.
constexpr uint32_t kSetValue = 1;
constexpr uint32_t kOneWay = 1;

using Bytes = std::vector<uint8_t>;

// `payloadSize` is what the header claims and `carried` is how many filler bytes really follow.
// They are separate so that a case can make them disagree: a claim of 8 with 4 carried gives a
// payload shorter than its header says.
Bytes datagram(uint32_t kind, uint32_t flags, uint32_t code, uint32_t sequence, uint32_t total,
               uint32_t offset, uint32_t payloadSize, size_t carried) {
    return rawDatagram(static_cast<uint16_t>(kind), flags, code, sequence, total, offset,
                       payloadSize, Bytes(carried, 0x5a));
}

// A whole one-datagram transaction carrying `data`.
Bytes transaction(uint32_t flags, const Bytes& data) {
    // The header comes first with nothing carried, but its total and payload size already state
    // the size of `data`, which is appended below. The offset is 0 because the one datagram holds
    // the whole message.
    Bytes bytes = datagram(kTransaction, flags, kSetValue, 1, static_cast<uint32_t>(data.size()), 0,
                           static_cast<uint32_t>(data.size()), 0);
    // Grown once and copied into, rather than inserted: gcc 12 at -O3 misreads the growth of a
    // vector by insert() as an out-of-bounds copy (-Warray-bounds).
    const size_t headerSize = bytes.size();
    bytes.resize(headerSize + data.size());
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for a size of 0.
    if (!data.empty()) memcpy(bytes.data() + headerSize, data.data(), data.size());
    return bytes;
}

// The data of SET_VALUE(kind, state) with the right interface token.
Bytes setValueData(int32_t kind, int32_t state) {
    // The sizes matter to the "one integer only" case. Three integers take 12 bytes, the length 4,
    // and the 33 units with their terminator 34 * 2 = 68, so the token ends at byte 84. One more
    // integer makes the 88 bytes which that case expects in the log, and both make 92.
    const std::u16string descriptor = u"android.display.IPanelModeService";
    Bytes data;
    auto put32 = [&](int32_t value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        data.insert(data.end(), p, p + sizeof(value));
    };
    put32(0);           // strict-mode policy
    put32(-1);          // work source
    put32(0x53595354);  // 'SYST'
    // The length counts the units without the terminator, although the terminator is sent as well.
    put32(static_cast<int32_t>(descriptor.size()));
    const auto* units = reinterpret_cast<const uint8_t*>(descriptor.c_str());
    // The + 1 takes in the terminating zero, which c_str() guarantees. With this descriptor the 68
    // bytes are already a multiple of 4, so the loop below adds nothing; a name with an even
    // number of units would need two bytes of padding.
    data.insert(data.end(), units, units + (descriptor.size() + 1) * sizeof(char16_t));
    while (data.size() % 4 != 0) data.push_back(0);
    put32(kind);
    put32(state);
    return data;
}

// A raw connection to the host, once the host has taken it.
UniqueFd connectToService(const std::string& directory) {
    return connectAccepted(directory + std::string("/") + panelmode::kPanelServiceName, kTimeout);
}

// A negative `passFd` means that no descriptor is attached. The test has to be >= 0 and not > 0,
// because the descriptor passed below is STDIN_FILENO, which is 0.
bool sendDatagram(int fd, const Bytes& bytes, int passFd = -1) {
    return sendRawDatagram(fd, bytes, passFd >= 0 ? std::vector<int>{passFd} : std::vector<int>{});
}

// Waits for the host to end the connection: the next receive sees its end, not data.
bool closedByPeer(int fd) {
    return waitForPeerClose(fd, kTimeout);
}

class WireFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host has to be ready before the client starts, and the client before it is given a
        // command. Each step is an ASSERT, since the later ones use the process started before.
        mHost = ChildProcess::startRole("host", {"senders"});
        ASSERT_NE(nullptr, mHost);
        ASSERT_TRUE(mHost->waitForOutput(said(kReady), kTimeout)) << mHost->output();
        // A good client, connected before the bad input arrives and still using the same
        // connection afterwards.
        mClient = ChildProcess::startRole("reporter", {"0", "paused"});
        ASSERT_NE(nullptr, mClient);
        ASSERT_TRUE(mClient->waitForOutput(said(kReady), kTimeout));
        // Leaves the video state on, which both tests build on: a later report that sets another
        // flag causes no callback, and "view 0" at the end is a real change that must cause one.
        report("view 1", 1);
    }

    // The good client reports; the host's callback must hear it.
    void report(const std::string& command, int expectedCallback) {
        // The line holds the client's pid, so a callback caused by another sender is not mistaken
        // for this one.
        const std::string heard = said(callbackLine(expectedCallback, mClient->pid()));
        // Counted before the command is written, because the host may answer at once. Waiting for
        // one more than this keeps an older, identical line from satisfying the wait.
        const size_t before = mHost->countOutput(heard);
        ASSERT_TRUE(mClient->writeLine(command));
        ASSERT_TRUE(mHost->waitForOutput(heard, kTimeout, before + 1))
                << "'" << command << "' of the good client:\n"
                << mHost->output();
    }

    void expectGoodClientStillServed() {
        // Turns off what SetUp() turned on, so it works once per test and only while no other
        // source keeps the state on.
        report("view 0", 0);
        // A callback alone would not prove that the connection survived: a client that lost the
        // host and connected again would be heard too. These counts rule that out.
        EXPECT_EQ(0u, mClient->countOutput(said(kDied))) << mClient->output();
        EXPECT_EQ(0u, mClient->countOutput(said(kReconnected))) << mClient->output();
        EXPECT_EQ(0u, mClient->countOutput(kUnexpected)) << mClient->output();
    }

    // Waits for the `times`-th appearance of `line` among the host's mirrored log lines.
    void expectHostLog(const std::string& line, size_t times = 1) {
        // `times` counts from the start of the host's output, not from this call. A caller whose
        // line may already have appeared must count it first and pass that number plus one.
        EXPECT_TRUE(mHost->waitForOutput(line, kTimeout, times))
                << "waiting for \"" << line << "\" in:\n"
                << mHost->output();
    }

    // Members are destroyed in reverse order, so the service directory goes last, after the client
    // and then the host.
    test::ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
    std::unique_ptr<ChildProcess> mClient;
};

// The datagrams go out in order on one connection, and `failure` is what the host must report
// after the last of them. An earlier one may be valid, as in "fragment of another message".
struct RawCase {
    const char* name;
    std::vector<Bytes> datagrams;
    ReadFailure failure;
    bool passDescriptor = false;
};

// For input that arrived whole but could not be decoded. The oversized datagram does not use it:
// that one fails in the receive, before there is anything to decode, and so has no DecodeError.
ReadFailure refused(DecodeError error) {
    return ReadFailure{ConnectionError::kBadMessage, error};
}

std::vector<RawCase> rawCases() {
    // Valid as it stands. The short header, the unknown version and the undeclared descriptor each
    // spoil this one message in a single way, so the error reported can have only that cause.
    const Bytes good = transaction(kOneWay, setValueData(0, 1));
    const uint32_t big = kMaxFragmentPayload + 1;  // a message of two datagrams
    // A correct first part that leaves one byte to come. The fragment sent after it has the right
    // total and offset but sequence 6 instead of 5, so the sequence alone makes it a mismatch.
    Bytes firstOfBig = datagram(kTransaction, 0, kSetValue, 5, big, 0, kMaxFragmentPayload,
                                kMaxFragmentPayload);
    // Puts the same size into one datagram, one byte more than a fragment may carry, with a header
    // that agrees with what is carried. Only the size of the datagram is wrong.
    Bytes oversized = datagram(kTransaction, 0, kSetValue, 1, big, 0, big, big);
    Bytes shortPayload = datagram(kTransaction, 0, kSetValue, 1, 8, 0, 8, 4);
    Bytes badVersion = good;
    badVersion[4] = 2;
    // An empty datagram must be reported as too short and not be taken for the end of the
    // connection, although a receive returns 0 for both. The message over the limit sends only its
    // first part, so the host has to refuse it from the total in the header, without waiting for
    // the rest.
    return {
            {"empty datagram", {Bytes()}, refused(DecodeError::kTooShort)},
            {"garbage", {Bytes(48, 0xa5)}, refused(DecodeError::kBadMagic)},
            {"header cut short",
             {Bytes(good.begin(), good.begin() + 20)},
             refused(DecodeError::kTooShort)},
            {"unknown version", {badVersion}, refused(DecodeError::kBadVersion)},
            {"unknown kind", {datagram(7, 0, 0, 1, 0, 0, 0, 0)}, refused(DecodeError::kBadKind)},
            {"unknown transaction flag",
             {datagram(kTransaction, 0x10, kSetValue, 1, 0, 0, 0, 0)},
             refused(DecodeError::kBadFlags)},
            {"message over 1 MiB",
             {datagram(kTransaction, 0, kSetValue, 1, kMaxDataSize + 1, 0, kMaxFragmentPayload,
                       kMaxFragmentPayload)},
             refused(DecodeError::kTooLarge)},
            {"payload shorter than its header says",
             {shortPayload},
             refused(DecodeError::kBadPayloadSize)},
            {"fragment without a message",
             {datagram(kFragment, 0, 0, 1, big, kMaxFragmentPayload, 1, 1)},
             refused(DecodeError::kUnexpectedFragment)},
            {"reply sent to a server",
             {datagram(kReply, 0, 0, 1, 0, 0, 0, 0)},
             refused(DecodeError::kUnexpectedKind)},
            {"fragment of another message",
             {firstOfBig, datagram(kFragment, 0, 0, 6, big, kMaxFragmentPayload, 1, 1)},
             refused(DecodeError::kFragmentMismatch)},
            {"datagram larger than any valid one", {oversized}, {ConnectionError::kTruncated}},
            {"descriptor attached but not declared",
             {good},
             refused(DecodeError::kDescriptorMismatch),
             true},
    };
}

TEST_F(WireFaultTest, MalformedMessagesCloseOnlyTheirConnection) {
    // The pid and uid are this process's own, because the raw sockets are opened here and not in a
    // child. 6 is the number of ANDROID_LOG_ERROR.
    const std::string prefix = "LOG 6 HostBinder: closing connection from pid " +
                               std::to_string(getpid()) + " uid " + std::to_string(getuid()) +
                               std::string(" to '") + panelmode::kPanelServiceName + "': ";
    for (const RawCase& c : rawCases()) {
        SCOPED_TRACE(c.name);
        // Each case needs a connection of its own, since the host closes the one it refuses.
        UniqueFd fd = connectToService(mServiceDir.path());
        ASSERT_TRUE(fd.ok()) << strerror(errno);
        // Cases can share a line: "empty datagram" and "header cut short" both end in kTooShort
        // with the same pid. The first finds 0 here and waits for 1, the second finds 1 and waits
        // for 2.
        const size_t before = mHost->countOutput(prefix + describeFailure(c.failure) + "\n");
        for (const Bytes& bytes : c.datagrams) {
            ASSERT_TRUE(sendDatagram(fd.get(), bytes, c.passDescriptor ? STDIN_FILENO : -1))
                    << strerror(errno);
        }
        expectHostLog(prefix + describeFailure(c.failure) + "\n", before + 1);
        EXPECT_TRUE(closedByPeer(fd.get())) << "the host keeps a connection it refused";
    }

    // A message cut off by the end of its connection is dropped with a warning.
    {
        // The end of this block closes the descriptor, and that is what cuts the message off, one
        // byte before its end. The log line can therefore be awaited only after the block.
        UniqueFd fd = connectToService(mServiceDir.path());
        ASSERT_TRUE(fd.ok());
        const uint32_t big = kMaxFragmentPayload + 1;
        ASSERT_TRUE(sendDatagram(fd.get(), datagram(kTransaction, 0, kSetValue, 1, big, 0,
                                                    kMaxFragmentPayload, kMaxFragmentPayload)));
    }
    expectHostLog("LOG 5 HostBinder: connection from pid " + std::to_string(getpid()) +
                  std::string(" to '") + panelmode::kPanelServiceName +
                  "' closed inside a message\n");

    // A well-formed transaction on a raw socket is served: the reply says NO_ERROR.
    {
        // Flags of 0 make the call two-way, so there is a reply to read.
        UniqueFd fd = connectToService(mServiceDir.path());
        ASSERT_TRUE(fd.ok());
        ASSERT_TRUE(sendDatagram(fd.get(), transaction(0, setValueData(2, 1))));
        pollfd ready{fd.get(), POLLIN, 0};
        // The receive below has no time limit of its own; polling first keeps a host that never
        // replies from hanging the test.
        ASSERT_EQ(1,
                  poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kTimeout).count())));
        // The 16 bytes beyond the header let a reply that carries data show itself as a larger
        // count. With a buffer of exactly the header's size, the extra bytes could be cut off
        // unnoticed.
        Bytes reply(kHeaderSize + 16);
        const ssize_t n = recv(fd.get(), reply.data(), reply.size(), 0);
        ASSERT_EQ(static_cast<ssize_t>(kHeaderSize), n);
        DatagramHeader header;
        memcpy(&header, reply.data(), kHeaderSize);
        EXPECT_EQ(kReply, header.kind);
        EXPECT_EQ(android::NO_ERROR, header.codeOrStatus);
        // The reply repeats the sequence of its transaction, which transaction() sets to 1.
        EXPECT_EQ(1u, header.sequence);
    }

    EXPECT_EQ(0u, mHost->countOutput("CALLBACK 1 FROM " + std::to_string(getpid())))
            << "no bad datagram reached the arbiter (the good one set a flag that changes "
               "nothing while view is on)";
    expectGoodClientStillServed();
}

// `answer` need only occur somewhere in the tool's output. An empty `hostLog` means that no line
// is waited for, not that the host must stay silent.
struct ToolCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string answer;
    std::vector<std::string> hostLog;  // "%PID%" stands for the tool's pid
};

std::string withPid(std::string text, pid_t pid) {
    const std::string marker = "%PID%";
    // The search starts again from the beginning after each replacement. It ends because the
    // digits put in cannot form the marker again.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
        text.replace(at, marker.size(), std::to_string(pid));
    }
    return text;
}

std::vector<ToolCase> toolCases() {
    // The tool's pid is not known until it runs, so the marker takes its place here and withPid()
    // fills it in when the line is looked for.
    const std::string kForeign = test::formatLogLine(test::foreignTokenLog("%PID%")) + "\n";
    const std::string kTruncatedToken =
            "LOG 6 HostBinder: interface token truncated: expected "
            "'android.display.IPanelModeService'\n";
    const std::string kOtherInterface =
            "LOG 5 HostBinder: interface token names 'android.evil.IThing': expected "
            "'android.display.IPanelModeService'\n";
    // Five strings of 100000 units: a SET_VALUE of about 1 MB, under the limit.
    std::vector<std::string> large = {"call", "--raw", panelmode::kPanelServiceName,
                                      "1",    "token", "android.display.IPanelModeService",
                                      "i32",  "2",     "i32",
                                      "0"};
    // Each string takes about 200,000 bytes, as a unit is two bytes. Five make about 1,000,000,
    // under the limit of 1,048,576; the sixth, added below, makes about 1,200,000 and passes it.
    // The service must accept the first call although the strings follow the two integers it
    // reads.
    for (int i = 0; i < 5; ++i) {
        large.push_back("s16");
        large.push_back(std::string(100000, 'x'));
    }
    std::vector<std::string> tooLarge = large;
    tooLarge.push_back("s16");
    tooLarge.push_back(std::string(100000, 'y'));
    // The one-way call is refused like the two-way one, yet the tool exits with 0: no reply comes
    // back to it, so the refusal shows only in the host's log.
    return {
            {"foreign token",
             {"call", "--raw", panelmode::kPanelServiceName, "1", "token", "android.evil.IThing",
              "i32", "0", "i32", "1"},
             1,
             "Result: status -1 (PERMISSION_DENIED)\n",
             {kOtherInterface, kForeign}},
            // A token is the peer's text: a newline or a terminal escape in it cannot make a
            // log line of its own.
            {"foreign token with control bytes",
             {"call", "--raw", panelmode::kPanelServiceName, "1", "token",
              "evil\nLOG 4 DisplayPanel: forged\x1b[2J", "i32", "0", "i32", "1"},
             1,
             "Result: status -1 (PERMISSION_DENIED)\n",
             {"LOG 5 HostBinder: interface token names 'evil\\x0aLOG 4 DisplayPanel: "
              "forged\\x1b[2J': expected 'android.display.IPanelModeService'\n",
              kForeign}},
            {"foreign token, one-way",
             {"call", "--raw", panelmode::kPanelServiceName, "1", "token", "android.evil.IThing",
              "i32", "0", "i32", "1", "--oneway"},
             0,
             "Result: sent one-way\n",
             {kOtherInterface, kForeign}},
            {"no token",
             {"call", "--raw", panelmode::kPanelServiceName, "1", "i32", "0", "i32", "1"},
             1,
             "Result: status -1 (PERMISSION_DENIED)\n",
             {kTruncatedToken, kForeign}},
            {"no data",
             {"call", "--raw", panelmode::kPanelServiceName, "1"},
             1,
             "Result: status -1 (PERMISSION_DENIED)\n",
             {kTruncatedToken, kForeign}},
            {"one integer only",
             {"call", "--raw", panelmode::kPanelServiceName, "1", "token",
              "android.display.IPanelModeService", "i32", "0"},
             1,
             "Result: status -22 (BAD_VALUE)\n",
             {test::formatLogLine(test::truncatedSetValueLog(88, "%PID%")) + "\n"}},
            {"unknown code",
             {"call", "--raw", panelmode::kPanelServiceName, "2", "i32", "0"},
             1,
             "Result: status -74 (UNKNOWN_TRANSACTION)\n",
             {}},
            {"about 1 MB, under the limit", large, 0, "Result: Parcel(NULL)\n", {}},
            {"over the 1 MiB limit",
             tooLarge,
             1,
             "Result: status -2147483646 (FAILED_TRANSACTION)\n",
             {}},
    };
}

TEST_F(WireFaultTest, RefusedTransactionsAreAnsweredAndLogged) {
    for (const ToolCase& c : toolCases()) {
        SCOPED_TRACE(c.name);
        // Counted before the tool starts: the host may log its lines before this thread looks.
        // A line naming the tool's pid cannot have appeared before.
        std::vector<size_t> before;
        // For example, the line about the other interface is logged by "foreign token" and again
        // by "foreign token, one-way", so the second case must wait for its second appearance.
        for (const std::string& line : c.hostLog) {
            before.push_back(line.find("%PID%") == std::string::npos ? mHost->countOutput(line)
                                                                     : 0);
        }
        auto tool = ChildProcess::start(SERVICE_PATH, c.args);
        ASSERT_NE(nullptr, tool);
        tool->closeInput();
        EXPECT_EQ(c.exitCode, tool->waitExitCode(kTimeout).value_or(-1000)) << tool->output();
        // Output may still be in the pipe when the process has exited, so the answer is looked for
        // only once the output has ended.
        tool->waitForEndOfOutput(kTimeout);
        EXPECT_NE(std::string::npos, tool->output().find(c.answer)) << tool->output();
        // Each line is awaited on its own, so the order in which the host logs them is not
        // checked.
        for (size_t i = 0; i < c.hostLog.size(); ++i) {
            expectHostLog(withPid(c.hostLog[i], tool->pid()), before[i] + 1);
        }
    }
    // Without a state or a pid the text matches each callback line, and SetUp() accounts for the
    // one. This has to come before the last check, whose "view 0" adds a second.
    EXPECT_EQ(1u, mHost->countOutput("CALLBACK ")) << "only the good client's first report "
                                                      "changed the state:\n"
                                                   << mHost->output();
    expectGoodClientStillServed();
}

}  // namespace
}  // namespace panelmode::test
