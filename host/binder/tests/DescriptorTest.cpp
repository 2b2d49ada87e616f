// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// File descriptors carried by transactions and replies between processes, dump() of local and
// remote objects, and raw messages whose descriptors do not match what they declare.

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "LogCapture.h"
#include "RawWire.h"
#include "RemoteServiceTest.h"
#include "TempDir.h"
#include "TestService.h"
#include "wire/WireFormat.h"

namespace panelmode::test {
namespace {

using android::BAD_TYPE;
using android::BAD_VALUE;
using android::defaultServiceManager;
using android::FAILED_TRANSACTION;
using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::ProcessState;
using android::sp;
using android::status_t;
using android::String16;
using android::Vector;
using android::binder_internal::kMaxFileDescriptors;
using android::binder_internal::kMaxFragmentPayload;
using android::binder_internal::MessageKind;
using UniqueFd = android::base::unique_fd;

// Passes pipe write ends through binder calls and judges the outcome at the read end: the text
// shows which handler wrote, and end of file shows that no process still holds a copy of the write
// end. Counts of open descriptors, taken before and after, catch leaks here and in the host. One
// fixture talks to a service in a child process; the other serves from this process and sends
// itself hand-made datagrams. The local dump test needs neither.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe makePipe() {
    // If pipe2() fails, both ends stay -1, so the returned Pipe owns nothing and closes no
    // descriptor of someone else.
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0) << strerror(errno);
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Everything `fd` delivers until its end, which comes once every write end is closed; a write
// end left open somewhere shows as "<no end>" after kWait.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The bound of 20000 ms applies to each wait, not to the whole read: every chunk that
        // arrives starts it anew.
        const int rc = poll(&ready, 1, static_cast<int>(kWait.count()));
        if (rc < 0 && errno == EINTR) continue;
        // Zero means the wait timed out, -1 that poll() failed. The marker goes after the text
        // already read, so a failed comparison still shows what did arrive.
        if (rc != 1) return text + "<no end>";
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file. A read error also ends the text here, without a marker.
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Waits until this process has `expected` descriptors open: the layer's threads close what
// they received shortly after logging why.
bool waitForFdCount(size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The match is exact: a count below `expected` also keeps the loop waiting and fails at the
    // deadline.
    while (countOpenFds() != expected) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Descriptors passed to a TestService in another process.
class RemoteDescriptorTest : public RemoteServiceTest {
protected:
    // The name "svc" appears again in the log lines the tests expect, so a change here must be
    // made there too.
    RemoteDescriptorTest() : RemoteServiceTest("service_host", {"svc"}, "svc", kWait) {}

    // The number of descriptors the host has open.
    int32_t hostFdCount() {
        // The result is useful only in comparison with an earlier call, since it includes whatever
        // the host has open for its own running.
        Parcel data;
        Parcel reply;
        writeRequest(&data);
        EXPECT_EQ(mBinder->transact(ITestService::FD_COUNT, data, &reply), NO_ERROR);
        return reply.readInt32();
    }
};

TEST_F(RemoteDescriptorTest, DescriptorsArriveUsableAndNoneIsLeaked) {
    // The host is asked first, so whatever this process opens for a first call is already part of
    // the local baseline taken next.
    const int32_t hostBefore = hostFdCount();
    const size_t before = countOpenFds();
    // One descriptor, a few, and the largest number a message may carry, which must still succeed.
    for (size_t count : {size_t{1}, size_t{2}, size_t{17}, kMaxFileDescriptors}) {
        SCOPED_TRACE(count);
        std::vector<Pipe> pipes(count);
        for (Pipe& p : pipes) p = makePipe();
        Parcel data;
        writeRequest(&data);
        // The host writes this text, a space, the descriptor's index and a newline to each
        // descriptor, so the third pipe must deliver "written by the host 2". That shows that the
        // descriptors kept their order.
        data.writeString16(String16("written by the host"));
        data.writeInt32(static_cast<int32_t>(count));
        for (const Pipe& p : pipes) ASSERT_EQ(data.writeFileDescriptor(p.writeEnd.get()), NO_ERROR);
        ASSERT_TRUE(data.hasFileDescriptors());

        Parcel reply;
        ASSERT_EQ(mBinder->transact(ITestService::WRITE_FDS, data, &reply), NO_ERROR);
        // The parcel did not own the write ends: they are still open here.
        EXPECT_GE(fcntl(pipes[0].writeEnd.get(), F_GETFD), 0);
        for (size_t i = 0; i < count; ++i) {
            // This end must be closed before reading, or the read end would never reach end of
            // file and readToEnd() would time out.
            pipes[i].writeEnd.reset();
            EXPECT_EQ(readToEnd(pipes[i].readEnd.get()),
                      "written by the host " + std::to_string(i) + "\n")
                    << "pipe " << i;
        }
    }
    // The pipes of each round were closed with their vector, so only a leaked descriptor can make
    // a difference.
    EXPECT_EQ(countOpenFds(), before);
    EXPECT_EQ(hostFdCount(), hostBefore) << "the host closed every descriptor it received";
}

TEST_F(RemoteDescriptorTest, RepliesCarryDescriptors) {
    const int32_t hostBefore = hostFdCount();
    const size_t before = countOpenFds();
    for (size_t count : {size_t{0}, size_t{1}, size_t{5}, kMaxFileDescriptors}) {
        SCOPED_TRACE(count);
        {
            // The parcels live in a scope of their own, so that the reply is destroyed before the
            // descriptors are counted again.
            Parcel data;
            Parcel reply;
            writeRequest(&data, {static_cast<int32_t>(count)});
            ASSERT_EQ(mBinder->transact(ITestService::PIPES, data, &reply), NO_ERROR);
            EXPECT_EQ(reply.hasFileDescriptors(), count > 0);
            for (size_t i = 0; i < count; ++i) {
                // The descriptor still belongs to the reply, so the test must not close it; the
                // count below includes it after it was read.
                const int fd = reply.readFileDescriptor();
                ASSERT_GE(fd, 0) << "descriptor " << i;
                // End of file arrives only if the host kept no copy of the write end once it had
                // replied.
                EXPECT_EQ(readToEnd(fd), "pipe " + std::to_string(i) + "\n");
            }
            // With a count of 0 this is the first read, made on a reply that has no descriptor at
            // all.
            EXPECT_EQ(reply.readFileDescriptor(), BAD_TYPE) << "no descriptor past the last";
            EXPECT_EQ(countOpenFds(), before + count) << "the reply owns what it received";
        }
        EXPECT_EQ(countOpenFds(), before) << "and closed it with itself";
    }
    EXPECT_EQ(hostFdCount(), hostBefore);
}

TEST_F(RemoteDescriptorTest, MoreDescriptorsThanAMessageCarriesFail) {
    Pipe p = makePipe();
    // A one-way call gets the same error although it has no reply, because the sender refuses the
    // message itself.
    for (uint32_t flags : {0u, static_cast<uint32_t>(IBinder::FLAG_ONEWAY)}) {
        Parcel data;
        writeRequest(&data);
        data.writeString16(String16("never written"));
        data.writeInt32(static_cast<int32_t>(kMaxFileDescriptors + 1));
        // The `<=` makes this 254 rounds, one more than allowed. Each write succeeds: the limit is
        // applied by transact(), not by the parcel. The same write end serves for all of them.
        for (size_t i = 0; i <= kMaxFileDescriptors; ++i) {
            ASSERT_EQ(data.writeFileDescriptor(p.writeEnd.get()), NO_ERROR);
        }
        Parcel reply;
        EXPECT_EQ(mBinder->transact(ITestService::WRITE_FDS, data, &reply, flags),
                  FAILED_TRANSACTION);
    }
    const LogLine refused{ANDROID_LOG_ERROR, "HostBinder",
                          "transaction to 'svc' (code " + std::to_string(ITestService::WRITE_FDS) +
                                  ") carries 254 file descriptors, more than the 253 allowed"};
    // One line for each of the two flag values, logged in this process.
    EXPECT_EQ(LogCapture::instance().count(refused), 2u);

    // A reply with too many fails the call on the host's side.
    Parcel data;
    Parcel reply;
    // Asks the host for 254 pipes, so that its reply is the message over the limit; the
    // explanation is then logged there, not here.
    writeRequest(&data, {static_cast<int32_t>(kMaxFileDescriptors + 1)});
    EXPECT_EQ(mBinder->transact(ITestService::PIPES, data, &reply), FAILED_TRANSACTION);
    EXPECT_FALSE(reply.hasFileDescriptors());
    EXPECT_TRUE(mHost->waitForOutput("HostBinder: reply from 'svc' (code " +
                                             std::to_string(ITestService::PIPES) +
                                             ") carries 254 file descriptors, more than the "
                                             "253 allowed",
                                     kWait))
            << mHost->output();

    // Nothing was written and the connection is intact.
    p.writeEnd.reset();
    // Empty text shows both that no handler wrote and that no copy of the write end survived the
    // refused calls.
    EXPECT_EQ(readToEnd(p.readEnd.get()), "");
    EXPECT_EQ(mBinder->pingBinder(), NO_ERROR);
    EXPECT_EQ(mHost->countOutput("closing connection"), 0u) << mHost->output();
}

// Arguments for dump(), the status it must return and the text it must write.
struct DumpCase {
    std::vector<const char*> args;
    status_t status;
    const char* output;
};

// The text is expected in the failing cases too. BAD_VALUE is -22, while -1234 has no name of its
// own and shows that any number passes unchanged. The bytes c3 a9 are one UTF-8 character, which
// must survive the conversion to UTF-16 and back.
const DumpCase kDumpCases[] = {
        {{}, NO_ERROR, "dump\n"},
        {{"-a", "caf\xc3\xa9"}, NO_ERROR, "dump -a caf\xc3\xa9\n"},
        {{"fail=-22"}, BAD_VALUE, "dump fail=-22\n"},
        {{"x", "fail=-1234"}, -1234, "dump x fail=-1234\n"},
};

Vector<String16> toArgs(const std::vector<const char*>& args) {
    Vector<String16> out;
    for (const char* arg : args) out.add(String16(arg));
    return out;
}

TEST_F(RemoteDescriptorTest, DumpWritesToTheCallersDescriptorAndPassesTheStatusBack) {
    const size_t before = countOpenFds();
    for (const DumpCase& c : kDumpCases) {
        SCOPED_TRACE(c.output);
        Pipe p = makePipe();
        // The status checked is the one the remote dump() returned, so failing cases must still
        // deliver their text below.
        EXPECT_EQ(mBinder->dump(p.writeEnd.get(), toArgs(c.args)), c.status);
        EXPECT_GE(fcntl(p.writeEnd.get(), F_GETFD), 0) << "the caller's descriptor stays open";
        p.writeEnd.reset();
        EXPECT_EQ(readToEnd(p.readEnd.get()), c.output);
    }
    EXPECT_EQ(countOpenFds(), before);

    // No descriptor to dump to: refused before anything is sent.
    EXPECT_EQ(mBinder->dump(-1, Vector<String16>()), BAD_VALUE);
    // A dump transaction without a descriptor is refused by the object.
    Parcel data;
    Parcel reply;
    // This argument count stands where the object expects the descriptor, which has to come first,
    // as LocalDumpTest writes it.
    data.writeInt32(0);
    EXPECT_EQ(mBinder->transact(IBinder::DUMP_TRANSACTION, data, &reply), BAD_TYPE);
    EXPECT_TRUE(
            mHost->waitForOutput("HostBinder: dump transaction without a file descriptor", kWait))
            << mHost->output();
    // The refusal concerned that one call only; the connection still works.
    EXPECT_EQ(mBinder->pingBinder(), NO_ERROR);
}

TEST(LocalDumpTest, DumpOfALocalObjectWritesToTheDescriptor) {
    sp<TestService> service = new TestService();
    sp<IBinder> binder = service;
    for (const DumpCase& c : kDumpCases) {
        SCOPED_TRACE(c.output);
        Pipe direct = makePipe();
        EXPECT_EQ(binder->dump(direct.writeEnd.get(), toArgs(c.args)), c.status);
        direct.writeEnd.reset();
        EXPECT_EQ(readToEnd(direct.readEnd.get()), c.output);

        // The same through the transaction, as a caller in this process would send it.
        Pipe viaTransact = makePipe();
        // The layout of a dump request is the descriptor, the number of arguments, then each
        // argument as a string, with no interface token.
        Parcel data;
        Parcel reply;
        ASSERT_EQ(data.writeFileDescriptor(viaTransact.writeEnd.get()), NO_ERROR);
        data.writeInt32(static_cast<int32_t>(c.args.size()));
        for (const char* arg : c.args) data.writeString16(String16(arg));
        // What dump() returns becomes the result of the transaction itself, not a value in the
        // reply.
        EXPECT_EQ(binder->transact(IBinder::DUMP_TRANSACTION, data, &reply), c.status);
        viaTransact.writeEnd.reset();
        EXPECT_EQ(readToEnd(viaTransact.readEnd.get()), c.output);
    }
}

// Raw datagrams to a service of this process, whose descriptors do not match their header.
class DescriptorMismatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test waits for the first, second and later occurrence of one log line, so lines left
        // by earlier tests must not be counted.
        LogCapture::instance().clear();
        ASSERT_EQ(defaultServiceManager()->addService(String16("served"), new TestService()),
                  NO_ERROR);
        ProcessState::self()->startThreadPool();
    }

    // On failure this records a test failure and still returns the descriptor, so the caller has
    // to check ok() before using it.
    UniqueFd connectRaw() {
        UniqueFd fd = connectAccepted(mServiceDir.path() + "/served", kWait);
        if (!fd.ok()) ADD_FAILURE() << "no connection the server took: " << strerror(errno);
        return fd;
    }

    // Built with the fixture, before SetUp() registers the service; connectRaw() looks for the
    // socket in this directory.
    ScopedServiceDir mServiceDir;
};

// One datagram: a header, a payload of `payload` bytes, and `attached` descriptors.
struct RawDatagram {
    MessageKind kind;
    // Size the header states for the whole message, which may span several datagrams; `offset` is
    // where this one's payload belongs in it.
    uint32_t totalSize;
    uint32_t offset;
    uint32_t payload;
    // Written into the header independently of `attached`, the number really sent, so that the two
    // can disagree.
    uint8_t declared;
    size_t attached;
};

bool sendRaw(int socketFd, const RawDatagram& d, int attach) {
    // A ping needs no payload, so an empty transaction is well formed except for its descriptors.
    const uint32_t code = d.kind == MessageKind::kTransaction ? IBinder::PING_TRANSACTION : 0;
    RawBytes bytes = rawDatagram(static_cast<uint16_t>(d.kind), 0, code, 1, d.totalSize, d.offset,
                                 d.payload, RawBytes(d.payload, 0));
    declareDescriptors(&bytes, d.declared);
    // Repeats the same descriptor `attached` times; with 0 the list is empty and nothing is
    // attached.
    return sendRawDatagram(socketFd, bytes, std::vector<int>(d.attached, attach));
}

struct MismatchCase {
    const char* name;
    std::vector<RawDatagram> datagrams;
};

TEST_F(DescriptorMismatchTest, MismatchedDescriptorsCloseTheConnectionAndLeakNothing) {
    constexpr auto kTx = MessageKind::kTransaction;
    constexpr auto kFrag = MessageKind::kFragment;
    // Four bytes more than one datagram holds, so the message needs a second one: a full payload
    // at offset 0, then 4 bytes at offset kMaxFragmentPayload.
    const uint32_t big = kMaxFragmentPayload + 4;
    // In the last case the first datagram declares one descriptor and carries one, which is fine;
    // the fragment after it is at fault even though its own numbers agree. The 254 is one above
    // the limit and still fits the 8-bit field.
    const MismatchCase cases[] = {
            {"carried but not declared", {{kTx, 0, 0, 0, 0, 2}}},
            {"declared but not carried", {{kTx, 0, 0, 0, 3, 0}}},
            {"more carried than declared", {{kTx, 0, 0, 0, 1, 2}}},
            {"more declared than a message may carry", {{kTx, 0, 0, 0, 254, 0}}},
            {"on a fragment",
             {{kTx, big, 0, static_cast<uint32_t>(kMaxFragmentPayload), 1, 1},
              {kFrag, big, static_cast<uint32_t>(kMaxFragmentPayload), 4, 1, 1}}},
    };
    // The client is this process itself, hence its own pid and uid. Every case must end in this
    // same line.
    const LogLine closed{ANDROID_LOG_ERROR, "HostBinder",
                         "closing connection from pid " + std::to_string(getpid()) + " uid " +
                                 std::to_string(getuid()) +
                                 " to 'served': file descriptors do not match the declared count"};
    Pipe attached = makePipe();
    // Taken after the pipe is made, so both of its ends are part of the baseline.
    const size_t before = countOpenFds();
    size_t refusals = 0;
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Closed at the end of the scope, before the descriptors are counted.
            UniqueFd raw = connectRaw();
            ASSERT_TRUE(raw.ok());
            for (const RawDatagram& d : c.datagrams) {
                ASSERT_TRUE(sendRaw(raw.get(), d, attached.writeEnd.get())) << strerror(errno);
            }
            // Every case logs the same text, so the wait is for one more occurrence each time: the
            // third case needs three. Waiting for any occurrence would be met by an earlier case.
            ASSERT_TRUE(LogCapture::instance().waitFor(closed, kWait, ++refusals));
            EXPECT_TRUE(waitForPeerClose(raw.get(), kWait)) << "the connection is still open";
        }
        EXPECT_TRUE(waitForFdCount(before))
                << countOpenFds() << " descriptors open, " << before << " before";
    }
    // No write end is left anywhere but here.
    attached.writeEnd.reset();
    // The count alone covers only numbers; end of file proves that none of the attached copies is
    // still open.
    EXPECT_EQ(readToEnd(attached.readEnd.get()), "");

    // The service goes on for its other clients.
    auto caller = ChildProcess::startRole("caller", {"served"});
    // A separate process connects here, so the check does not depend on the raw connections closed
    // above.
    ASSERT_NE(caller, nullptr);
    EXPECT_TRUE(caller->waitForOutput("CALLED 1 0\n", kWait)) << caller->output();
}

}  // namespace
}  // namespace panelmode::test
