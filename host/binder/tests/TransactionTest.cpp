// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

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

using android::BAD_VALUE;
using android::defaultServiceManager;
using android::FAILED_TRANSACTION;
using android::IBinder;
using android::IPCThreadState;
using android::NO_ERROR;
using android::Parcel;
using android::PERMISSION_DENIED;
using android::ProcessState;
using android::sp;
using android::status_t;
using android::String16;
using android::UNKNOWN_TRANSACTION;

// Checks calls between processes from both sides. RemoteCallTest calls a TestService in a child
// process and looks at values, statuses and size limits; ServingTest registers a TestService in
// this process and lets a child process, or a raw socket, be the client. Results are checked
// through replies, through the service's own records and through exact log lines, so a changed log
// text breaks tests here. The limit below is 1048576 bytes and applies to the whole parcel,
// interface token included.
constexpr size_t kLimit = 1024 * 1024;

// Calls to a TestService in another process.
class RemoteCallTest : public RemoteServiceTest {
protected:
    RemoteCallTest() : RemoteServiceTest("service_host", {"svc"}, "svc", kWait) {}
};

TEST_F(RemoteCallTest, TwoWayCallsCarryValuesBack) {
    sp<ITestService> service = ITestService::asInterface(mBinder);
    int32_t value = 0;
    String16 text;
    const String16 sent(u"h\u00e9llo \u2713");
    // The handler adds one to the number, so 42 shows that it ran and that the value is not just
    // the argument handed back.
    ASSERT_EQ(service->echo(41, sent, &value, &text), NO_ERROR);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(text, sent);
}

TEST_F(RemoteCallTest, TwoWayCallsCarryTheHandlersStatus) {
    // -1234 is no named status: it shows that the number passes through unchanged, not mapped to a
    // known error.
    for (status_t status : std::vector<status_t>{NO_ERROR, BAD_VALUE, PERMISSION_DENIED, -1234}) {
        Parcel data;
        Parcel reply;
        writeRequest(&data, {status});
        EXPECT_EQ(mBinder->transact(ITestService::FAIL_WITH, data, &reply), status);
        EXPECT_EQ(reply.dataSize(), 0u) << "a failed call carries its status only";
    }
    Parcel data;
    Parcel reply;
    writeRequest(&data);
    // The handler has no case for this code, so it ends in the default branch of onTestTransact().
    EXPECT_EQ(mBinder->transact(IBinder::LAST_CALL_TRANSACTION, data, &reply), UNKNOWN_TRANSACTION);

    Parcel wrongToken;
    wrongToken.writeInterfaceToken(String16("binder.test.ISomethingElse"));
    // The code is one the interface has, so the refusal can only come from the wrong token.
    EXPECT_EQ(mBinder->transact(ITestService::GET_PID, wrongToken, &reply), PERMISSION_DENIED);
}

TEST_F(RemoteCallTest, MessagesUpToTheLimitRoundTrip) {
    Parcel header;
    writeRequest(&header, {0});
    // The header already holds the token and the size word, so a blob of this length makes the
    // parcel exactly kLimit bytes long.
    const size_t largest = kLimit - header.dataSize();
    // Around 1 KiB of data (up to which a datagram is sent from one joined buffer), around the
    // 64 KiB datagram size, and the largest transaction there is.
    std::vector<size_t> sizes = {0, 1, 65532, 65536, 65540, 200000, largest};
    for (size_t data = 1024 - 8; data <= 1024 + 8; data += 4) {
        // The header's size is taken off so that the steps of 4 move the size of the whole parcel,
        // not of the blob, across the 1024-byte mark.
        sizes.push_back(data - header.dataSize() - sizeof(int32_t));
    }
    for (size_t size : sizes) {
        std::vector<uint8_t> blob(size);
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a fragment
        // put back at a slightly wrong offset shows up in the comparison.
        for (size_t i = 0; i < size; ++i) blob[i] = static_cast<uint8_t>(i * 7 + 3);
        Parcel data;
        Parcel reply;
        writeRequest(&data, {static_cast<int32_t>(size)});
        data.write(blob.data(), blob.size());
        ASSERT_LE(data.dataSize(), kLimit);
        ASSERT_EQ(mBinder->transact(ITestService::ECHO_BLOB, data, &reply), NO_ERROR) << size;
        ASSERT_EQ(reply.readInt32(), static_cast<int32_t>(size));
        // For the empty blob this must still be non-null: a zero-length read succeeds, here as in
        // the handler.
        const auto* echoed = static_cast<const uint8_t*>(reply.readInplace(size));
        ASSERT_NE(echoed, nullptr) << size;
        EXPECT_TRUE(std::equal(blob.begin(), blob.end(), echoed)) << size;
    }
}

TEST_F(RemoteCallTest, OversizedMessagesFail) {
    Parcel data;
    writeRequest(&data, {0});
    // Four bytes over the limit, 1048576 + 4 = 1048580, the number the log line below must show.
    data.setDataSize(kLimit + 4);
    for (uint32_t flags : {0u, static_cast<uint32_t>(IBinder::FLAG_ONEWAY)}) {
        Parcel reply;
        EXPECT_EQ(mBinder->transact(ITestService::ECHO_BLOB, data, &reply, flags),
                  FAILED_TRANSACTION);
    }
    const LogLine refused{ANDROID_LOG_ERROR, "HostBinder",
                          "transaction of 1048580 bytes to 'svc' (code 6) exceeds the "
                          "1048576-byte limit"};
    // One line for the two-way attempt and one for the one-way attempt.
    EXPECT_EQ(LogCapture::instance().count(refused), 2u);

    // A reply above the limit fails the call on the server's side.
    Parcel bigReplyRequest;
    Parcel reply;
    // The request itself is small. The handler only makes room for the reply and reports success,
    // so the failure arises after it has returned.
    writeRequest(&bigReplyRequest, {static_cast<int32_t>(kLimit + 4)});
    EXPECT_EQ(mBinder->transact(ITestService::BIG_REPLY, bigReplyRequest, &reply),
              FAILED_TRANSACTION);
    EXPECT_TRUE(mHost->waitForOutput(
            "HostBinder: reply of 1048580 bytes from 'svc' (code 7) exceeds the 1048576-byte "
            "limit",
            kWait));

    // Nothing reached the connection: it is intact.
    EXPECT_EQ(mBinder->pingBinder(), NO_ERROR);
    EXPECT_TRUE(mBinder->isBinderAlive());
    EXPECT_EQ(mHost->countOutput("closing connection"), 0u) << mHost->output();
}

TEST_F(RemoteCallTest, HandlerOnABinderThreadMakesCalls) {
    // The handler in the host calls back into this process, which serves on its own pool.
    ASSERT_EQ(defaultServiceManager()->addService(String16("callback"), new TestService()),
              NO_ERROR);
    // This thread is blocked in transact() below while the host calls back, so only a pool thread
    // can answer getPid().
    ProcessState::self()->startThreadPool();

    Parcel data;
    Parcel reply;
    writeRequest(&data);
    data.writeString16(String16("callback"));
    ASSERT_EQ(mBinder->transact(ITestService::CALL_SERVICE, data, &reply), NO_ERROR);
    // The host passes on the pid it got from "callback"; this process's own pid proves that the
    // nested call ran here.
    EXPECT_EQ(reply.readInt32(), getpid());
}

// This process serves; other processes call it.
class ServingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops lines logged by earlier tests, which waitFor() could otherwise take for this
        // test's.
        LogCapture::instance().clear();
        mService = new TestService();
        ASSERT_EQ(defaultServiceManager()->addService(String16("served"), mService), NO_ERROR);
        ProcessState::self()->startThreadPool();
    }

    // As a member it exists before SetUp() registers "served", and it is destroyed after mService.
    // The garbage test finds the service's socket under its path.
    ScopedServiceDir mServiceDir;
    sp<TestService> mService;
};

TEST_F(ServingTest, HandlerSeesTheCallersCredentials) {
    auto caller = ChildProcess::startRole("caller", {"served"});
    ASSERT_NE(caller, nullptr);
    ASSERT_TRUE(caller->waitForOutput("CALLED 1 0\n", kWait)) << caller->output();
    // The child runs under the same user as this process, so only the pid tells the two apart.
    EXPECT_EQ(mService->lastCaller(), std::make_pair(caller->pid(), getuid()));
    // Outside a dispatch, a thread's caller is its own process.
    EXPECT_EQ(IPCThreadState::self()->getCallingPid(), getpid());
    EXPECT_EQ(IPCThreadState::self()->getCallingUid(), getuid());
}

// Bytes a misbehaving client sends, and the reason the server gives for closing it.
struct GarbageCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
};

TEST_F(ServingTest, GarbageClosesOnlyTheConnectionItCameOn) {
    // Connected before any garbage is sent, so that there is a second connection that could suffer
    // from it.
    auto caller = ChildProcess::startRole("caller", {"served"});
    ASSERT_NE(caller, nullptr);
    ASSERT_TRUE(caller->waitForOutput("CALLED 1 0\n", kWait)) << caller->output();

    const GarbageCase cases[] = {
            {"text", std::vector<uint8_t>(40, 'x'), "bad magic"},
            // A transaction header (code 1, sequence 1) claiming 2 MiB of data, a first datagram
            // of 64 KiB and nothing after the header.
            {"oversized",
             rawDatagram(static_cast<uint16_t>(android::binder_internal::MessageKind::kTransaction),
                         0, 1, 1, 2 * 1024 * 1024, 0, 65536, {}),
             "message larger than 1 MiB"},
    };
    for (const GarbageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, since the server closes the one that sent garbage.
        android::base::unique_fd raw = connectAccepted(mServiceDir.path() + "/served", kWait);
        ASSERT_TRUE(raw.ok()) << "no connection the server took";
        ASSERT_TRUE(sendRawDatagram(raw.get(), c.bytes)) << strerror(errno);

        // The raw socket was opened by this process, which is also the server, so the log names
        // its own pid and uid.
        const LogLine closed{ANDROID_LOG_ERROR, "HostBinder",
                             "closing connection from pid " + std::to_string(getpid()) + " uid " +
                                     std::to_string(getuid()) + " to 'served': " + c.reason};
        EXPECT_TRUE(LogCapture::instance().waitFor(closed, kWait));
        EXPECT_TRUE(waitForPeerClose(raw.get(), kWait)) << "the server keeps the connection";
    }

    // The server and its other client go on.
    ASSERT_TRUE(caller->writeLine("again"));
    // The second call comes from the client that was there before the garbage, so the server must
    // still be answering it.
    EXPECT_TRUE(caller->waitForOutput("CALLED 2 0\n", kWait)) << caller->output();
}

}  // namespace
}  // namespace panelmode::test
