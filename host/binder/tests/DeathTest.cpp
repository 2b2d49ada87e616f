// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/RefBase.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "RemoteServiceTest.h"

namespace panelmode::test {
namespace {

using android::DEAD_OBJECT;
using android::IBinder;
using android::NAME_NOT_FOUND;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::wp;

// Counts its calls (in a counter that outlives it) and remembers the last one.
class Recipient : public IBinder::DeathRecipient {
public:
    explicit Recipient(std::atomic<int>* calls = nullptr) : mCalls(calls) {}

    void binderDied(const wp<IBinder>& who) override {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mWho = who.unsafe_get();
            mThread = std::this_thread::get_id();
            mProxy.clear();
            // With the proxy released here, its last strong reference is gone.
            mProxyGone = who.promote() == nullptr;
            ++mCount;
        }
        if (mCalls != nullptr) ++*mCalls;
        mDied.notify_all();
    }

    bool waitForDeath() {
        std::unique_lock<std::mutex> lock(mLock);
        return mDied.wait_for(lock, kWait, [this] { return mCount > 0; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(mLock);
        return mCount;
    }
    IBinder* who() {
        std::lock_guard<std::mutex> guard(mLock);
        return mWho;
    }
    std::thread::id thread() {
        std::lock_guard<std::mutex> guard(mLock);
        return mThread;
    }
    // Makes this recipient hold the only reference to the proxy, released in binderDied().
    void holdProxy(sp<IBinder> proxy) {
        std::lock_guard<std::mutex> guard(mLock);
        mProxy = std::move(proxy);
    }
    bool proxyGone() {
        std::lock_guard<std::mutex> guard(mLock);
        return mProxyGone;
    }

private:
    std::atomic<int>* const mCalls;
    std::mutex mLock;
    std::condition_variable mDied;
    int mCount = 0;           // guarded by mLock
    IBinder* mWho = nullptr;  // guarded by mLock
    std::thread::id mThread;  // guarded by mLock
    sp<IBinder> mProxy;       // guarded by mLock
    bool mProxyGone = false;  // guarded by mLock
};

// This process starts no thread pool: deaths still reach it, on a thread of the layer.
class DeathTest : public RemoteServiceTest {
protected:
    DeathTest() : RemoteServiceTest("service_host", {"mortal"}, "mortal", kWait) {}
};

TEST_F(DeathTest, EveryRecipientLinkedAtTheDeathIsToldOnce) {
    sp<Recipient> first = new Recipient();
    sp<Recipient> second = new Recipient();
    std::atomic<int> unlinkedCalls{0};
    sp<Recipient> unlinked = new Recipient(&unlinkedCalls);
    std::atomic<int> releasedCalls{0};
    sp<Recipient> released = new Recipient(&releasedCalls);
    // Recipients are told in the order they were linked: this one last.
    sp<Recipient> last = new Recipient();

    int cookie = 0;
    ASSERT_EQ(mBinder->linkToDeath(first), NO_ERROR);
    ASSERT_EQ(mBinder->linkToDeath(unlinked, &cookie), NO_ERROR);
    ASSERT_EQ(mBinder->linkToDeath(second), NO_ERROR);
    ASSERT_EQ(mBinder->linkToDeath(released), NO_ERROR);
    ASSERT_EQ(mBinder->linkToDeath(last), NO_ERROR);
    wp<IBinder::DeathRecipient> removed;
    ASSERT_EQ(mBinder->unlinkToDeath(unlinked, &cookie, 0, &removed), NO_ERROR);
    EXPECT_EQ(removed, wp<IBinder::DeathRecipient>(unlinked));
    EXPECT_EQ(mBinder->unlinkToDeath(unlinked), NAME_NOT_FOUND);
    EXPECT_EQ(mBinder->unlinkToDeath(sp<Recipient>(new Recipient())), NAME_NOT_FOUND);
    // The subscription holds its recipient weakly: dropping it destroys it.
    wp<Recipient> releasedWeak = released;
    released.clear();
    ASSERT_EQ(releasedWeak.promote(), nullptr);

    killAndReap(*mHost);
    ASSERT_TRUE(last->waitForDeath());

    EXPECT_EQ(first->count(), 1);
    EXPECT_EQ(second->count(), 1);
    EXPECT_EQ(last->count(), 1);
    EXPECT_EQ(unlinkedCalls, 0);
    EXPECT_EQ(releasedCalls, 0);
    EXPECT_EQ(first->who(), mBinder.get());
    EXPECT_NE(first->thread(), std::this_thread::get_id());

    EXPECT_FALSE(mBinder->isBinderAlive());
    EXPECT_EQ(mBinder->linkToDeath(new Recipient()), DEAD_OBJECT);
    EXPECT_EQ(mBinder->pingBinder(), DEAD_OBJECT);
}

TEST_F(DeathTest, RecipientMayDropTheLastReferenceToTheProxy) {
    sp<Recipient> holder = new Recipient();
    sp<Recipient> after = new Recipient();
    ASSERT_EQ(mBinder->linkToDeath(holder), NO_ERROR);
    ASSERT_EQ(mBinder->linkToDeath(after), NO_ERROR);
    holder->holdProxy(mBinder);
    IBinder* const proxy = mBinder.get();
    mBinder.clear();

    killAndReap(*mHost);
    ASSERT_TRUE(after->waitForDeath()) << "told after the proxy was destroyed";
    EXPECT_TRUE(holder->proxyGone()) << "the recipient's reference was the last one";
    EXPECT_EQ(after->who(), proxy);
}

TEST_F(DeathTest, CallsOnADeadProxyFail) {
    killAndReap(*mHost);
    for (uint32_t flags : {0u, static_cast<uint32_t>(IBinder::FLAG_ONEWAY), 0u}) {
        Parcel data;
        Parcel reply;
        writeRequest(&data);
        EXPECT_EQ(mBinder->transact(ITestService::GET_PID, data, &reply, flags), DEAD_OBJECT);
        EXPECT_FALSE(mBinder->isBinderAlive());
    }
}

}  // namespace
}  // namespace panelmode::test
