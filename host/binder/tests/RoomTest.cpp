// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// One-way calls refused for want of room, and the proxy's listener that says when there is room
// again: a stopped server lets its client's socket and queue fill up.

#include <android/log.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "LogCapture.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

using android::BpBinder;
using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;
using android::wp;

class CountingRoomListener : public BpBinder::RoomListener {
public:
    void onRoom(const wp<IBinder>& who) override {
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof(thread));
        std::lock_guard<std::mutex> guard(mLock);
        mWho.push_back(who.unsafe_get());
        mThreads.push_back(thread);
        mChanged.notify_all();
    }
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kWait, [&] { return mWho.size() >= count; });
    }
    size_t calls() {
        std::lock_guard<std::mutex> guard(mLock);
        return mWho.size();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<IBinder*> mWho;         // guarded by mLock
    std::vector<std::string> mThreads;  // guarded by mLock
};

struct RefusalCase {
    const char* name;
    uint32_t flags;          // besides FLAG_ONEWAY
    status_t refusal;        // what the refused call returns
    size_t refusalLogLines;  // ERROR lines of the layer for the first refusal
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// A server in another process, and this process's proxy to it.
class StoppedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance().clear();
        mHost = ChildProcess::startRole("service_host", {"svc", "commands"});
        ASSERT_NE(mHost, nullptr);
        ASSERT_TRUE(mHost->waitForOutput("READY\n", kWait)) << mHost->output();
        mBinder = lookUp("svc");
        ASSERT_NE(mBinder, nullptr);
        ASSERT_NE(mBinder->remoteBinder(), nullptr);
    }
    void TearDown() override {
        if (mHost != nullptr) mHost->kill(SIGCONT);
    }

    status_t record(int32_t sequence, uint32_t flags) {
        Parcel data;
        writeRequest(&data, {1, sequence});
        return mBinder->transact(ITestService::RECORD, data, nullptr, IBinder::FLAG_ONEWAY | flags);
    }

    size_t layerErrors() {
        size_t errors = 0;
        for (const LogLine& line : LogCapture::instance().linesWithTag("HostBinder")) {
            if (line.priority == ANDROID_LOG_ERROR) ++errors;
        }
        return errors;
    }

    ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
    sp<IBinder> mBinder;
};

class RoomTest : public StoppedServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RoomTest, RefusedCallerIsToldOnceWhenThereIsRoomAgain) {
    const RefusalCase& c = GetParam();
    sp<CountingRoomListener> listener = new CountingRoomListener();
    mBinder->remoteBinder()->setRoomListener(listener);
    ASSERT_TRUE(mHost->kill(SIGSTOP));

    // Calls go out (or wait) until the first refusal.
    constexpr int32_t kBound = 100000;
    int32_t accepted = 0;
    status_t refused = NO_ERROR;
    for (; accepted < kBound; ++accepted) {
        refused = record(accepted, c.flags);
        if (refused != NO_ERROR) break;
    }
    ASSERT_EQ(refused, c.refusal) << "after " << accepted << " calls";
    EXPECT_EQ(record(accepted, c.flags), c.refusal) << "refused while the server is stopped";
    EXPECT_EQ(layerErrors(), c.refusalLogLines);
    EXPECT_EQ(listener->calls(), 0u) << "no room while the server is stopped";

    ASSERT_TRUE(mHost->kill(SIGCONT));
    ASSERT_TRUE(listener->waitForCalls(1));
    EXPECT_EQ(record(accepted, c.flags), NO_ERROR) << "taken again";

    // Every call that was taken runs, no refused one does.
    ASSERT_TRUE(mHost->writeLine("wait-records " + std::to_string(accepted + 1)));
    ASSERT_TRUE(mHost->waitForOutput("RECORDS " + std::to_string(accepted + 1) + "\n", kWait))
            << mHost->output().substr(0, 2000);
    std::lock_guard<std::mutex> guard(listener->mLock);
    ASSERT_EQ(listener->mWho.size(), 1u);
    EXPECT_EQ(listener->mWho[0], mBinder.get());
    EXPECT_EQ(listener->mThreads[0], "binder:callback");
}

INSTANTIATE_TEST_SUITE_P(
        Refusals, RoomTest,
        ::testing::Values(
                // Refused as soon as it would wait: the socket holds what was taken.
                RefusalCase{"NoQueueFlag", BpBinder::FLAG_NO_QUEUE, android::WOULD_BLOCK, 0},
                // Waits in the queue until it is full, as the driver's async space.
                RefusalCase{"FullQueue", 0, android::FAILED_TRANSACTION, 1}),
        [](const auto& info) { return std::string(info.param.name); });

// A call without the flag still waits behind a refused one's queue: the flag is per call.
TEST_F(StoppedServerTest, CallWithoutTheFlagStillWaitsInTheQueue) {
    ASSERT_TRUE(mHost->kill(SIGSTOP));
    int32_t accepted = 0;
    while (accepted < 100000 && record(accepted, BpBinder::FLAG_NO_QUEUE) == NO_ERROR) ++accepted;
    ASSERT_LT(accepted, 100000);

    EXPECT_EQ(record(accepted, 0), NO_ERROR) << "queued";
    EXPECT_EQ(record(accepted + 1, BpBinder::FLAG_NO_QUEUE), android::WOULD_BLOCK)
            << "not behind the queued one";

    ASSERT_TRUE(mHost->kill(SIGCONT));
    ASSERT_TRUE(mHost->writeLine("wait-records " + std::to_string(accepted + 1)));
    EXPECT_TRUE(mHost->waitForOutput("RECORDS " + std::to_string(accepted + 1) + "\n", kWait));
}

}  // namespace
}  // namespace panelmode::test
