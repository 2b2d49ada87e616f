// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <signal.h>
#include <string.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <binder/HostServiceDirectory.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "RawWire.h"
#include "TempDir.h"
#include "TestService.h"

namespace panelmode::test {
namespace {

using android::defaultServiceManager;
using android::IBinder;
using android::IPCThreadState;
using android::NO_ERROR;
using android::Parcel;
using android::ProcessState;
using android::sp;
using android::String16;
using android::binder_internal::DatagramHeader;
using android::binder_internal::MessageKind;

// The senders are numbered 0 to 3, and with 500 calls from each of them 2000 records are due in
// all.
constexpr int kSenders = 4;
constexpr int kCallsPerSender = 500;

TEST(OneWayOrderTest, OneObjectRunsOneWayCallsOneAtATimeInArrivalOrder) {
    ScopedServiceDir serviceDir;
    sp<TestService> recorder = new TestService();
    // The name has to be registered before a sender starts, since a sender is given only the name
    // to find the object by.
    ASSERT_EQ(defaultServiceManager()->addService(String16("recorder"), recorder), NO_ERROR);
    // Several binder threads, so that calls could overlap if the layer let them.
    ProcessState::self()->startThreadPool();
    // The threads are detached and capture nothing, so they may outlive this test.
    for (int i = 0; i < 3; ++i) {
        std::thread([] { IPCThreadState::self()->joinThreadPool(false); }).detach();
    }

    std::vector<std::unique_ptr<ChildProcess>> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.push_back(ChildProcess::startRole(
                "oneway_sender",
                {"recorder", std::to_string(sender), std::to_string(kCallsPerSender)}));
        ASSERT_NE(senders.back(), nullptr);
    }
    for (auto& sender : senders) {
        EXPECT_EQ(sender->waitExitCode(kWait), 0) << sender->output();
    }

    // A one-way call returns before it has run, so calls may still be on their way when the
    // senders have exited.
    ASSERT_TRUE(recorder->waitForRecords(kSenders * kCallsPerSender, kWait))
            << "only " << recorder->records().size() << " calls arrived";
    const auto records = recorder->records();
    EXPECT_EQ(records.size(), static_cast<size_t>(kSenders * kCallsPerSender));
    // A sender not seen yet is inserted with 0, so its first call must carry 0. Records (1,0),
    // (0,0), (1,1) pass, while (1,0), (1,2) fail because 1 was due. Different senders may
    // interleave freely.
    std::map<int32_t, int32_t> next;  // sender -> the sequence number due
    for (const auto& [sender, sequence] : records) {
        ASSERT_GE(sender, 0);
        ASSERT_LT(sender, kSenders);
        ASSERT_EQ(sequence, next[sender]) << "sender " << sender << " out of order";
        ++next[sender];
    }
    EXPECT_FALSE(recorder->recordsOverlapped()) << "two one-way calls ran at once";
}

// A process serving a TestService as "recorder" with two binder threads (one that the turn's
// holder keeps busy, one that reads the others), taking commands; and a proxy of it here whose
// one-way HOLD holds the object's one-way turn until the process is told "release".
class TurnHeldTest : public ::testing::Test {
protected:
    void SetUp() override {
        mHost = ChildProcess::startRole("service_host", {"recorder", "commands", "max-threads=1"});
        ASSERT_NE(mHost, nullptr);
        ASSERT_TRUE(mHost->waitForOutput("READY\n", kWait)) << mHost->output();
        mBinder = lookUp("recorder");
        ASSERT_NE(mBinder, nullptr) << mHost->output();
        Parcel data;
        writeRequest(&data);
        ASSERT_EQ(mBinder->transact(ITestService::HOLD, data, nullptr, IBinder::FLAG_ONEWAY),
                  NO_ERROR);
        ASSERT_TRUE(mHost->writeLine("held"));
        ASSERT_TRUE(mHost->waitForLine("HELD", kWait)) << mHost->output();
    }

    void TearDown() override {
        if (mHost != nullptr) {
            mHost->kill(SIGCONT);
            EXPECT_EQ(mHost->stop(kWait), 0) << mHost->output();
        }
    }

    // The host's answer to `command`: the line that starts with `answer`.
    std::string ask(const std::string& command, const std::string& answer) {
        if (!mHost->writeLine(command)) return "<not asked>";
        for (std::string line; mHost->readLine(&line, kWait);) {
            if (line.rfind(answer, 0) == 0) return line;
        }
        return "<no answer>";
    }

    ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
    sp<IBinder> mBinder;
};

// Connections that want the object's one-way turn while another holds it get it in the order
// they came, oldest first.
TEST_F(TurnHeldTest, TurnGoesToTheOldestWaitingConnection) {
    constexpr int kWaiting = 3;
    for (int sender = 1; sender <= kWaiting; ++sender) {
        // Each call is in the object's socket before the next connection sends: the one thread
        // free to read takes them in that order, and each joins the line behind the last.
        auto process = ChildProcess::startRole(
                "oneway_sender", {"recorder", std::to_string(sender), std::string("1")});
        ASSERT_NE(process, nullptr);
        ASSERT_EQ(process->waitExitCode(kWait), 0) << process->output();
    }
    EXPECT_EQ(ask("count", "RECORDS"), "RECORDS 0") << "a call ran beside the turn's holder";
    ASSERT_TRUE(mHost->writeLine("release"));
    EXPECT_EQ(ask("wait-records 3", "RECORDS"), "RECORDS 3") << mHost->output();
    EXPECT_EQ(ask("senders", "SENDERS"), "SENDERS 1 2 3");
}

// A datagram of one whole transaction of ITestService: the token and `values`.
RawBytes transaction(uint32_t code, uint32_t flags, uint32_t sequence,
                     std::initializer_list<int32_t> values) {
    Parcel data;
    writeRequest(&data, values);
    const RawBytes payload(data.data(), data.data() + data.dataSize());
    const auto size = static_cast<uint32_t>(payload.size());
    return rawDatagram(static_cast<uint16_t>(MessageKind::kTransaction), flags, code, sequence,
                       size, 0, size, payload);
}

// A connection's two-way calls need no turn and run while another connection holds the
// object's one-way turn; its one-way calls wait for the turn, also those that one receive takes
// together with a two-way call. Every call is in the socket before the process reads any.
TEST_F(TurnHeldTest, OneWayCallsTakenWithATwoWayCallWaitForTheTurn) {
    ASSERT_TRUE(stopProcess(*mHost)) << "the process did not stop";

    android::base::unique_fd raw =
            connectRaw(android::host_binder::serviceDirectory() + "/recorder");
    ASSERT_TRUE(raw.ok()) << strerror(errno);
    constexpr int kOneWay = 6;
    ASSERT_TRUE(sendRawDatagram(raw.get(), transaction(ITestService::GET_PID, 0, 1, {})));
    ASSERT_TRUE(sendRawDatagram(raw.get(), transaction(ITestService::GET_PID, 0, 2, {})));
    for (int32_t i = 0; i < kOneWay; ++i) {
        ASSERT_TRUE(
                sendRawDatagram(raw.get(), transaction(ITestService::RECORD, IBinder::FLAG_ONEWAY,
                                                       static_cast<uint32_t>(3 + i), {9, i})));
    }
    ASSERT_TRUE(mHost->kill(SIGCONT));

    DatagramHeader header{};
    ASSERT_TRUE(receiveRawHeader(raw.get(), &header, kWait));
    EXPECT_EQ(header.kind, static_cast<uint8_t>(MessageKind::kAccepted));
    for (uint32_t sequence : {1u, 2u}) {
        ASSERT_TRUE(receiveRawHeader(raw.get(), &header, kWait)) << mHost->output();
        EXPECT_EQ(header.kind, static_cast<uint8_t>(MessageKind::kReply));
        EXPECT_EQ(header.sequence, sequence);
        EXPECT_EQ(header.codeOrStatus, NO_ERROR);
    }
    EXPECT_EQ(ask("count", "RECORDS"), "RECORDS 0")
            << "one-way calls ran while another connection held the turn";

    ASSERT_TRUE(mHost->writeLine("release"));
    EXPECT_EQ(ask("wait-records " + std::to_string(kOneWay), "RECORDS"),
              "RECORDS " + std::to_string(kOneWay))
            << mHost->output();
}

}  // namespace
}  // namespace panelmode::test
