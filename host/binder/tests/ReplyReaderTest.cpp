// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A caller that waits for a reply reads the proxy's socket itself while no other caller does:
// every caller still gets its own reply, a death still reaches the caller that waits and the
// recipients, and once no call waits, the layer's I/O thread watches the socket again.

#define LOG_TAG "BinderTest"

#include <signal.h>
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

#include <binder/HostBinderLimits.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "DeathLatch.h"
#include "ITestService.h"
#include "RemoteServiceTest.h"
#include "client/ProxyConnection.h"
#include "runtime/IncomingBounds.h"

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
using android::binder_internal::IncomingBounds;
using android::binder_internal::ProxyConnection;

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

// What another part of the process holds of the incoming memory, for a test to give back at
// one of the proxy's pause points.
std::atomic<size_t> sHeldElsewhere{0};
std::atomic<int> sParked{0};

void giveMemoryBack() {
    sParked.fetch_add(1);
    IncomingBounds::memory().release(sHeldElsewhere.exchange(0));
}

// A reply of several datagrams finds no memory and its reader parks; the memory comes back
// before the reader has stopped reading (another thread may give it back at any moment). The
// reader must see that it has its room already and read on: nothing else would resume it.
TEST_F(ReplyReaderTest, MemoryThatCameBeforeTheReaderStoppedIsNotMissed) {
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    android::host_binder::setIncomingMemoryLimit(0);
    const size_t limit = android::host_binder::incomingMemoryLimit();
    ASSERT_TRUE(memory.tryReserve(limit - 1000));
    sHeldElsewhere = limit - 1000;
    ProxyConnection::sParkedForMemoryHook = giveMemoryBack;

    constexpr int32_t kSize = 3 * 64 * 1024;
    sp<IBinder> binder = mBinder;
    auto call = std::async(std::launch::async, [binder] {
        Parcel data;
        Parcel reply;
        writeRequest(&data, {kSize});
        const status_t status = binder->transact(ITestService::BIG_REPLY, data, &reply);
        return status == NO_ERROR ? static_cast<int64_t>(reply.dataSize()) : status;
    });
    EXPECT_EQ(within(&call, "the call whose reply waited for memory"), kSize);
    ProxyConnection::sParkedForMemoryHook = nullptr;
    EXPECT_GT(sParked.load(), 0) << "the reply never waited for memory";
    EXPECT_EQ(memory.used(), 0u);
}

// Holds the I/O thread at its first input event of a proxy until the test lets it go.
struct IoThreadGate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;  // guarded by lock
    bool open = false;     // guarded by lock
};
IoThreadGate sGate;

void holdFirstInputEvent() {
    std::unique_lock<std::mutex> lock(sGate.lock);
    if (sGate.reached) return;
    sGate.reached = true;
    sGate.changed.notify_all();
    sGate.changed.wait_for(lock, kWait, [] { return sGate.open; });
}

// The I/O thread has an input event of a proxy whose caller has become its reader meanwhile
// and waits for a slow reply: the I/O thread leaves the reading to that caller instead of
// waiting for it, and goes on serving the process's other connections (here: it notices that
// another service died, while the slow call still waits).
TEST_F(ReplyReaderTest, IoThreadDoesNotWaitForACallerThatReads) {
    sp<DeathLatch> otherDied = new DeathLatch();
    ASSERT_EQ(mBinder->linkToDeath(otherDied), NO_ERROR);

    // A proxy whose server's first message comes after the lookup (the server was stopped),
    // so that the I/O thread, which watches the proxy, gets an input event for it.
    auto slow = ChildProcess::startRole("service_host", {"slow", "commands"});
    ASSERT_NE(slow, nullptr);
    ASSERT_TRUE(slow->waitForOutput("READY\n", kWait)) << slow->output();
    ASSERT_TRUE(stopProcess(*slow)) << "the process did not stop";
    sp<IBinder> binder = lookUp("slow");
    ASSERT_NE(binder, nullptr);
    ProxyConnection::sInputEventHook = holdFirstInputEvent;
    ASSERT_TRUE(slow->kill(SIGCONT));
    {
        std::unique_lock<std::mutex> lock(sGate.lock);
        ASSERT_TRUE(sGate.changed.wait_for(lock, kWait, [] { return sGate.reached; }))
                << "the I/O thread had no input event of the proxy";
    }

    // A caller becomes the proxy's reader and waits for a reply that does not come yet.
    auto held = std::async(std::launch::async, [binder] {
        Parcel data;
        Parcel reply;
        writeRequest(&data);
        return binder->transact(ITestService::HOLD, data, &reply);
    });
    ASSERT_TRUE(slow->writeLine("held"));
    ASSERT_TRUE(slow->waitForLine("HELD", kWait)) << slow->output();
    {
        std::lock_guard<std::mutex> guard(sGate.lock);
        sGate.open = true;
        sGate.changed.notify_all();
    }
    ProxyConnection::sInputEventHook = nullptr;

    // Bounded below the slow call's own bound, so that its reply cannot be what frees the I/O
    // thread in time.
    ASSERT_TRUE(mHost->kill(SIGKILL));
    EXPECT_TRUE(otherDied->waitForDeath(kWait / 2))
            << "the I/O thread did not see a death while a caller read another proxy";

    ASSERT_TRUE(slow->writeLine("release"));
    EXPECT_EQ(within(&held, "the slow call"), NO_ERROR);
    EXPECT_EQ(slow->stop(kWait), 0) << slow->output();
}

}  // namespace
}  // namespace panelmode::test
