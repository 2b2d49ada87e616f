// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "PanelService.h"

#include <binder/IServiceManager.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <panelmode/PanelMode.h>

#include <panelmode/IPanelService.h>
#include "CallbackRecorder.h"
#include "FakePanel.h"
#include "PanelLog.h"
#include "PanelModeTestPeer.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using android::defaultServiceManager;
using android::IBinder;
using android::sp;
using android::String16;
using test::LogCapture;
using test::panelDebug;
using test::panelError;
using test::panelLog;
using test::recordedVideoStates;
using test::recordVideoState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::kNotRegisteredLog;
using test::kRegisteredLog;
using test::kVideoOffLog;
using test::kVideoOnLog;
using test::unsupportedKindLog;

sp<IBinder> lookUp() {
    return defaultServiceManager()->checkService(String16(kPanelServiceName));
}

class PanelServiceTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    test::ScopedServiceDir mServiceDir;
};

TEST_F(PanelServiceTest, GetInstanceRegistersOnceAndIgnoresLaterModes) {
    PanelMode* mode = PanelMode::getInstance();  // brings the service up
    PanelService* service = PanelService::current().get();
    ASSERT_NE(nullptr, service);
    EXPECT_THAT(panelLog(), ::testing::Contains(kRegisteredLog));
    EXPECT_EQ(static_cast<IBinder*>(service), lookUp().get()) << "the local object itself";

    LogCapture::instance().clear();
    EXPECT_EQ(service, PanelService::getInstance(nullptr));
    EXPECT_THAT(panelLog(), IsEmpty());

    // Still linked to the first PanelMode.
    mode->registerVideoCallback(recordVideoState);
    service->setValue(MSG_VIEW_VIDEO_STATE, 1);
    EXPECT_THAT(recordedVideoStates(), ElementsAre(1));
}

TEST_F(PanelServiceTest, UnlinkedObjectIsRegisteredAndDropsCalls) {
    PanelService* service = PanelService::getInstance(nullptr);
    EXPECT_THAT(panelLog(), ElementsAre(kRegisteredLog));
    service->setValue(MSG_VIEW_VIDEO_STATE, 1);
    EXPECT_THAT(panelLog(), ElementsAre(kRegisteredLog)) << "dropped silently";
}

TEST_F(PanelServiceTest, FreeInstanceWithoutObjectDoesNothing) {
    PanelService::freeInstance();
    PanelService::freeInstance();
    EXPECT_EQ(nullptr, PanelService::current());
    EXPECT_THAT(panelLog(), IsEmpty());
}

TEST_F(PanelServiceTest, OldObjectDropsReportsAfterFree) {
    PanelMode* mode = PanelMode::getInstance();
    mode->registerVideoCallback(recordVideoState);
    sp<PanelService> old = PanelService::current();

    PanelMode::freeInstance();
    EXPECT_EQ(nullptr, PanelService::current());
    LogCapture::instance().clear();

    old->setValue(MSG_VIEW_VIDEO_STATE, 1);
    EXPECT_THAT(recordedVideoStates(), IsEmpty());
    EXPECT_THAT(panelLog(), IsEmpty());
}

TEST_F(PanelServiceTest, OldObjectReachesTheRecreatedPanelMode) {
    PanelMode::getInstance();
    sp<PanelService> old = PanelService::current();
    PanelMode::freeInstance();
    PanelMode* rebuilt = PanelMode::getInstance();
    rebuilt->registerVideoCallback(recordVideoState);
    ASSERT_NE(old, PanelService::current());
    LogCapture::instance().clear();

    old->setValue(MSG_VIEW_VIDEO_STATE, 1);
    old->setValue(MSG_VIEW_VIDEO_STATE, 0);

    EXPECT_THAT(recordedVideoStates(), ElementsAre(1, 0));
    EXPECT_THAT(panelLog(), ElementsAre(kVideoOnLog, kVideoOffLog))
            << "only the arbiter's lines: the old object logs nothing of its own";
}

TEST_F(PanelServiceTest, GetInstanceAfterFreeRegistersNewObject) {
    PanelMode::getInstance();
    sp<PanelService> old = PanelService::current();
    PanelMode::freeInstance();
    LogCapture::instance().clear();

    PanelMode::getInstance();

    ASSERT_NE(nullptr, PanelService::current());
    EXPECT_NE(old.get(), PanelService::current().get());
    EXPECT_THAT(panelLog(), ::testing::Contains(kRegisteredLog));
    EXPECT_EQ(static_cast<IBinder*>(PanelService::current().get()), lookUp().get());
}

TEST(PanelServiceRegistrationTest, FailedRegistrationStillGivesWorkingPanelMode) {
    // A service directory that others may write to is refused by the binder layer.
    test::ScopedServiceDir serviceDir;
    ASSERT_EQ(0, chmod(serviceDir.path().c_str(), 0777));
    test::FakePanel panel;
    panel.makeAllFiles();
    LogCapture::instance().clear();

    PanelMode* mode = PanelMode::getInstance();

    EXPECT_THAT(panelLog(), ::testing::Contains(kNotRegisteredLog));
    ASSERT_NE(nullptr, PanelService::current()) << "kept although not registered";
    EXPECT_EQ(0, mode->setMode(PANEL_MODE_HIGH_BRIGHT));
    EXPECT_EQ("1", panel.contents(PARAM_HBM));
    mode->registerVideoCallback(recordVideoState);
    PanelService::current()->setValue(MSG_VIEW_VIDEO_STATE, 1);
    EXPECT_THAT(recordedVideoStates(), ElementsAre(1)) << "direct reports still reach the arbiter";
}

// The callback blocks until the test lets it go, so that a report is inside the PanelMode while
// freeInstance() runs.
std::mutex gGateLock;
std::condition_variable gGateChanged;
bool gInsideCallback = false;
bool gGateOpen = false;
std::atomic<bool> gCallbackReturned{false};

void blockingCallback(int) {
    std::unique_lock<std::mutex> lock(gGateLock);
    gInsideCallback = true;
    gGateChanged.notify_all();
    gGateChanged.wait(lock, [] { return gGateOpen; });
    gCallbackReturned = true;
}

TEST_F(PanelServiceTest, FreeInstanceWaitsForReportInsideCallback) {
    PanelMode* mode = PanelMode::getInstance();
    mode->registerVideoCallback(blockingCallback);
    sp<PanelService> service = PanelService::current();

    std::thread reporter([&] { service->setValue(MSG_VIEW_VIDEO_STATE, 1); });
    {
        std::unique_lock<std::mutex> lock(gGateLock);
        ASSERT_TRUE(gGateChanged.wait_for(lock, std::chrono::seconds(10),
                                          [] { return gInsideCallback; }));
    }

    std::atomic<bool> freed{false};
    bool callbackDoneWhenFreed = false;
    std::thread freer([&] {
        PanelMode::freeInstance();
        callbackDoneWhenFreed = gCallbackReturned;
        freed = true;
    });

    // Wait until the link is cleared: a report of an unknown kind is logged by msgHandler (it
    // is refused before the arbiter's lock, so it never blocks) only while still linked.
    const auto unknownKind = unsupportedKindLog(99);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool unlinked = false;
    while (!unlinked && std::chrono::steady_clock::now() < deadline) {
        size_t before = LogCapture::instance().count(unknownKind);
        service->setValue(99, 0);
        unlinked = LogCapture::instance().count(unknownKind) == before;
        if (!unlinked) std::this_thread::yield();
    }
    ASSERT_TRUE(unlinked);
    EXPECT_FALSE(freed) << "freeInstance() returned while a report was inside the callback";

    {
        std::lock_guard<std::mutex> guard(gGateLock);
        gGateOpen = true;
        gGateChanged.notify_all();
    }
    reporter.join();
    freer.join();
    EXPECT_TRUE(freed);
    EXPECT_TRUE(callbackDoneWhenFreed);
    EXPECT_EQ(nullptr, PanelModeTestPeer::instance());
}

[[noreturn]] void throwingCallback(int /*state*/) {
    throw std::runtime_error("the host's callback failed");
}

// Runs `work` on a thread of its own and tells whether it finished within `timeout`. A thread
// that did not is left behind, stuck: the process ends with it.
bool finishesWithin(std::function<void()> work, std::chrono::seconds timeout) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}

// The library catches nothing, but holds nothing across the callback either: the count of
// forwarded reports and the arbiter's lock are let go on the way out, so another thread's
// report runs and freeInstance() returns.
TEST_F(PanelServiceTest, CallbackThatThrowsLeavesNothingHeld) {
    PanelMode* mode = PanelMode::getInstance();
    mode->registerVideoCallback(throwingCallback);
    sp<PanelService> service = PanelService::current();

    EXPECT_THROW(service->setValue(MSG_VIEW_VIDEO_STATE, 1), std::runtime_error);

    // The report that threw left the state on: turning the view off reaches the callback.
    mode->registerVideoCallback(recordVideoState);
    EXPECT_TRUE(finishesWithin([service] { service->setValue(MSG_VIEW_VIDEO_STATE, 0); },
                               std::chrono::seconds(10)))
            << "the arbiter's lock is still held";
    EXPECT_THAT(recordedVideoStates(), ElementsAre(0));

    service.clear();
    EXPECT_TRUE(finishesWithin([] { PanelMode::freeInstance(); }, std::chrono::seconds(10)))
            << "freeInstance() waits for a report that left long ago";
}

}  // namespace
}  // namespace panelmode
