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

// A pause point that holds the first thread to reach it until the test opens it (bounded, past
// any wait of the test's).
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;  // guarded by lock
    bool opened = false;   // guarded by lock

    void passOnce() {
        std::unique_lock<std::mutex> guard(lock);
        if (reached) return;
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, 2 * kWait, [this] { return opened; });
    }
    bool waitReached() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, [this] { return reached; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
        changed.notify_all();
    }
};
Gate sInputEvent;    // the I/O thread, at its first input event of a proxy
Gate sParkedReader;  // a caller that reads, parked for memory with the reading lock held

void holdFirstInputEvent() {
    sInputEvent.passOnce();
}

void holdParkedReader() {
    // The caller holds the reading lock from here until the test lets it go on: the I/O thread
    // tries the lock meanwhile.
    sInputEvent.open();
    sParkedReader.passOnce();
    IncomingBounds::memory().release(sHeldElsewhere.exchange(0));
}

// The I/O thread has an input event of a proxy whose caller has become its reader meanwhile,
// and that caller is slow (its reply waits for memory): the I/O thread leaves the reading to
// the caller instead of waiting for it, and goes on serving the process's other connections
// (here: it notices that another service died).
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

    IncomingBounds::Memory& memory = IncomingBounds::memory();
    android::host_binder::setIncomingMemoryLimit(0);
    const size_t limit = android::host_binder::incomingMemoryLimit();
    ASSERT_TRUE(memory.tryReserve(limit - 1000));
    sHeldElsewhere = limit - 1000;
    ProxyConnection::sInputEventHook = holdFirstInputEvent;
    ProxyConnection::sParkedForMemoryHook = holdParkedReader;
    ASSERT_TRUE(slow->kill(SIGCONT));
    ASSERT_TRUE(sInputEvent.waitReached()) << "the I/O thread had no input event of the proxy";

    // A caller becomes the proxy's reader, and its reply waits for memory.
    constexpr int32_t kSize = 3 * 64 * 1024;
    auto call = std::async(std::launch::async, [binder] {
        Parcel data;
        Parcel reply;
        writeRequest(&data, {kSize});
        const status_t status = binder->transact(ITestService::BIG_REPLY, data, &reply);
        return status == NO_ERROR ? static_cast<int64_t>(reply.dataSize()) : status;
    });
    ASSERT_TRUE(sParkedReader.waitReached()) << "the reply did not wait for memory";

    ASSERT_TRUE(mHost->kill(SIGKILL));
    EXPECT_TRUE(otherDied->waitForDeath(kWait))
            << "the I/O thread did not see a death while a caller read another proxy";

    sParkedReader.open();
    EXPECT_EQ(within(&call, "the call whose reply waited for memory"), kSize);
    ProxyConnection::sInputEventHook = nullptr;
    ProxyConnection::sParkedForMemoryHook = nullptr;
    EXPECT_EQ(memory.used(), 0u);
    EXPECT_EQ(slow->stop(kWait), 0) << slow->output();
}

}  // namespace
}  // namespace panelmode::test
