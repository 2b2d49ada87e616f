// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A caller that waits for a reply reads the proxy's socket itself while no other caller does:
// every caller still gets its own reply, a death still reaches the caller that waits and the
// recipients, and once no call waits, the layer's I/O thread watches the socket again.

#define LOG_TAG "BinderTest"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "DeathLatch.h"
#include "ITestService.h"
#include "RemoteServiceTest.h"

namespace panelmode::test {
namespace {

using android::DEAD_OBJECT;
using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::wp;

// A host serving "svc" on its thread pool, which takes commands on its standard input.
class ReplyReaderTest : public RemoteServiceTest {
protected:
    ReplyReaderTest() : RemoteServiceTest("service_host", {"svc", "commands"}, "svc", kWait) {}

    // A call that never returns would leave its thread behind: the case ends the process.
    template <typename Result>
    static Result within(std::future<Result>* result, const char* what) {
        if (result->wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << what << " did not return";
            _Exit(1);
        }
        return result->get();
    }
};

TEST_F(ReplyReaderTest, ConcurrentCallersEachGetTheirOwnReply) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 300;
    sp<ITestService> service = ITestService::asInterface(mBinder);
    std::vector<std::future<int>> wrong;
    for (int thread = 0; thread < kThreads; ++thread) {
        wrong.push_back(std::async(std::launch::async, [service, thread] {
            int mismatches = 0;
            const String16 text(std::to_string(thread).c_str());
            for (int call = 0; call < kCalls; ++call) {
                const int32_t sent = thread * kCalls + call;
                int32_t value = -1;
                String16 back;
                if (service->echo(sent, text, &value, &back) != NO_ERROR || value != sent + 1 ||
                    back != text) {
                    ++mismatches;
                }
            }
            return mismatches;
        }));
    }
    for (auto& result : wrong) EXPECT_EQ(within(&result, "a caller's calls"), 0);
}

TEST_F(ReplyReaderTest, CallerWaitingForItsReplyLearnsOfTheDeath) {
    sp<DeathLatch> latch = new DeathLatch();
    ASSERT_EQ(mBinder->linkToDeath(latch), NO_ERROR);
    sp<IBinder> binder = mBinder;
    std::future<status_t> held = std::async(std::launch::async, [binder] {
        Parcel data;
        Parcel reply;
        writeRequest(&data);
        return binder->transact(ITestService::HOLD, data, &reply);
    });
    ASSERT_TRUE(mHost->writeLine("held") && mHost->waitForOutput("DONE held\n", kWait));
    ASSERT_EQ(mHost->countOutput("HELD\n"), 1u) << mHost->output();

    killAndReap(*mHost);
    EXPECT_EQ(within(&held, "the held call"), DEAD_OBJECT);
    ASSERT_TRUE(latch->waitForDeath(kWait));
    EXPECT_EQ(latch->count(), 1);
}

TEST_F(ReplyReaderTest, DeathAfterTheCallsIsStillNoticed) {
    // Callers read their replies; once none waits, the I/O thread must watch the socket again.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(mBinder->pingBinder(), NO_ERROR);
    sp<DeathLatch> latch = new DeathLatch();
    ASSERT_EQ(mBinder->linkToDeath(latch), NO_ERROR);
    killAndReap(*mHost);
    ASSERT_TRUE(latch->waitForDeath(kWait)) << "no call waited, and the death was not noticed";
    EXPECT_FALSE(mBinder->isBinderAlive());
}

}  // namespace
}  // namespace panelmode::test
