// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The stand-in service manager of the platform suite, as the library's client relies on it:
// registration notifications from other processes, and waiting for a service.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <panelmode/IPanelService.h>

#include "ChildProcess.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using android::IBinder;
using android::sp;
using android::String16;
using test::ChildProcess;

constexpr std::chrono::seconds kTimeout(20);

// Records each registration it hears of.
class RecordingCallback : public android::IServiceManager::LocalRegistrationCallback {
public:
    // The name and its binder are appended under one lock, so the same index in both vectors
    // belongs to the same registration.
    void onServiceRegistration(const String16& name, const sp<IBinder>& binder) override {
        std::lock_guard<std::mutex> guard(mLock);
        mNames.push_back(android::String8(name).c_str());
        mBinders.push_back(binder);
        mChanged.notify_all();
    }

    // Waits until `count` registrations have been heard; false on timeout.
    bool waitFor(size_t count) {
        // The count is the total since construction, not since the last call: after waitFor(1),
        // waitFor(2) needs just one more. The predicate is checked before sleeping, so a
        // registration that came before the wait is not missed.
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kTimeout, [&] { return mNames.size() >= count; });
    }

    std::vector<std::string> names() {
        std::lock_guard<std::mutex> guard(mLock);
        return mNames;
    }
    sp<IBinder> binder(size_t index) {
        std::lock_guard<std::mutex> guard(mLock);
        // Throws std::out_of_range for a registration not heard yet, so tests call waitFor(index +
        // 1) first.
        return mBinders.at(index);
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mNames;
    std::vector<sp<IBinder>> mBinders;
};

class StandInServiceManagerTest : public ::testing::Test {
protected:
    // Uses EXPECT, as gtest's fatal assertions need a function that returns void. A host that
    // misses its READY line is therefore still returned, with the failure recorded.
    std::unique_ptr<ChildProcess> startHost() {
        auto host = ChildProcess::startRole("platform_host");
        EXPECT_NE(nullptr, host);
        if (host != nullptr) {
            EXPECT_TRUE(host->waitForOutput("READY\n", kTimeout)) << host->output();
        }
        return host;
    }

    // As a fixture member it exists before the test body starts a host, and outlives the
    // ChildProcess objects that are local to that body.
    test::ScopedServiceDir mServiceDir;
};

TEST_F(StandInServiceManagerTest, EachRegistrationByAnotherProcessIsNotified) {
    auto callback = sp<RecordingCallback>::make();
    // Registered before any host is started, so the first notification can't come from a name that
    // was already taken.
    ASSERT_EQ(android::OK, android::defaultServiceManager()->registerForNotifications(
                                   String16(kPanelServiceName), callback));

    auto host = startHost();
    ASSERT_TRUE(callback->waitFor(1));
    EXPECT_EQ(android::OK, callback->binder(0)->pingBinder());

    // SIGKILL leaves the host no chance to withdraw its name. Waiting for its exit keeps the two
    // hosts from overlapping, so the second notification belongs to the restarted one.
    ASSERT_TRUE(host->kill(SIGKILL));
    ASSERT_TRUE(host->waitExit(kTimeout));
    auto restarted = startHost();
    ASSERT_TRUE(callback->waitFor(2)) << "a registration again is notified too";
    EXPECT_EQ(android::OK, callback->binder(1)->pingBinder());
    EXPECT_EQ((std::vector<std::string>{kPanelServiceName, kPanelServiceName}), callback->names());

    EXPECT_EQ(android::OK, android::defaultServiceManager()->unregisterForNotifications(
                                   String16(kPanelServiceName), callback));
}

TEST_F(StandInServiceManagerTest, RegisteringForARegisteredNameNotifiesAtOnce) {
    auto host = startHost();
    auto callback = sp<RecordingCallback>::make();
    // The host has already said READY here, so the callback must hear of a registration made
    // before its own.
    ASSERT_EQ(android::OK, android::defaultServiceManager()->registerForNotifications(
                                   String16(kPanelServiceName), callback));
    ASSERT_TRUE(callback->waitFor(1));
    EXPECT_EQ(android::OK, callback->binder(0)->pingBinder());
}

TEST_F(StandInServiceManagerTest, WaitForServiceReturnsOnceTheHostRegisters) {
    std::unique_ptr<ChildProcess> host;
    sp<IBinder> found;
    std::thread waiter([&] {
        found = android::defaultServiceManager()->waitForService(String16(kPanelServiceName));
    });
    // The waiter may look the name up before or after the host registers; both orders must pass.
    // Nothing may return from the test before the join, since destroying a joinable std::thread
    // ends the process.
    host = startHost();
    waiter.join();
    // Reading `found` without a lock is sound only after the join, which orders the waiter's write
    // before it.
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(android::OK, found->pingBinder());
}

TEST_F(StandInServiceManagerTest, OwnRegistrationIsTheLocalObjectUntilAnotherProcessTakesTheName) {
    sp<IBinder> local = sp<android::BBinder>::make();
    const String16 name(kPanelServiceName);
    ASSERT_EQ(android::OK, android::defaultServiceManager()->addService(name, local));
    // Compares pointers: the process gets back its very own object, not a proxy to it.
    EXPECT_EQ(local, android::defaultServiceManager()->checkService(name));

    auto host = startHost();  // registers the same name
    sp<IBinder> found = android::defaultServiceManager()->checkService(name);
    ASSERT_NE(nullptr, found);
    // localBinder() is null for a proxy and non-null for a BBinder of this process, so null shows
    // that the lookup no longer yields `local`.
    EXPECT_EQ(nullptr, found->localBinder()) << "the other process's object, over a session";
    EXPECT_EQ(android::OK, found->pingBinder());
}

}  // namespace
}  // namespace panelmode
