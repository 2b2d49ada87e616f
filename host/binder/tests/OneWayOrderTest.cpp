// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "TestService.h"

namespace panelmode::test {
namespace {

using android::defaultServiceManager;
using android::IPCThreadState;
using android::NO_ERROR;
using android::ProcessState;
using android::sp;
using android::String16;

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

}  // namespace
}  // namespace panelmode::test
