// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// How the client hears that the service appeared, for each kind of service manager header it
// may be built against: the choice made at compile time, and each way of waiting run against
// a fake manager that declares only what such a header declares.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

#include <deque>
#include <vector>

#include "Backoff.h"
#include "DeliveryLoop.h"
#include "RegistrationWatch.h"
#include "RoomHook.h"
#include "WatchMethod.h"

namespace panelmode::client {
namespace {

using android::IBinder;
using android::sp;
using android::status_t;
using android::String16;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each lookup, wait, registration and withdrawal in the fakes below checks the name it is given
// against this one.
const String16 kName("panel_native");

// A service manager header before Android 11: checkService() only.
struct PollingManager {
    // Each call takes the next scripted answer, where a null entry stands for a service not
    // registered yet. Once the script is used up the answer stays null, and the call is still
    // counted.
    sp<IBinder> checkService(const String16& name) const {
        EXPECT_EQ(name, kName);
        ++lookups;
        if (answers.empty()) return nullptr;
        sp<IBinder> next = answers.front();
        answers.pop_front();
        return next;
    }
    // Mutable because checkService() is const, as in the real interface, yet has to use up answers
    // and count calls.
    mutable std::deque<sp<IBinder>> answers;
    mutable int lookups = 0;
};

// Android 11 and 12: waitForService() as well.
struct WaitingManager : PollingManager {
    // Never blocks: it returns the next scripted answer at once, or null when none is left. Waits
    // are counted apart from lookups so that a test can tell which of the two calls the loop made.
    sp<IBinder> waitForService(const String16& name) {
        EXPECT_EQ(name, kName);
        ++waits;
        if (waitAnswers.empty()) return nullptr;
        sp<IBinder> next = waitAnswers.front();
        waitAnswers.pop_front();
        return next;
    }
    std::deque<sp<IBinder>> waitAnswers;
    int waits = 0;
};

// Android 13 and later: registration callbacks as well.
struct NotifyingManager : WaitingManager {
    // Nested in the manager, as in the platform's header, so that code templated on the manager
    // type can name it. It derives from RefBase because it is held through sp.
    struct LocalRegistrationCallback : public virtual android::RefBase {
        virtual void onServiceRegistration(const String16& instance, const sp<IBinder>& binder) = 0;
        virtual ~LocalRegistrationCallback() {}
    };
    // Only stores the callback and never calls it; the test plays the service manager and calls
    // onServiceRegistration() itself. The strong reference keeps the callback alive for as long as
    // the fake exists.
    status_t registerForNotifications(const String16& name,
                                      const sp<LocalRegistrationCallback>& callback) {
        EXPECT_EQ(name, kName);
        registered.push_back(callback);
        return android::NO_ERROR;
    }
    // Leaves the registered list as it is, so a test can check that the callback withdrawn is the
    // same object that was registered.
    status_t unregisterForNotifications(const String16& name,
                                        const sp<LocalRegistrationCallback>& callback) {
        EXPECT_EQ(name, kName);
        unregistered.push_back(callback);
        return android::NO_ERROR;
    }
    std::vector<sp<LocalRegistrationCallback>> registered;
    std::vector<sp<LocalRegistrationCallback>> unregistered;
};

TEST(WatchMethodTest, EachHeaderGetsTheBestWayItDeclares) {
    EXPECT_EQ(watchMethodFor<PollingManager>(), WatchMethod::kPollingThread);
    EXPECT_EQ(watchMethodFor<WaitingManager>(), WatchMethod::kWaitingThread);
    EXPECT_EQ(watchMethodFor<NotifyingManager>(), WatchMethod::kRegistrationCallback);
    // The choice among the thread methods leaves registration callbacks out: NotifyingManager
    // inherits waitForService(), so it gets the waiting thread here although its best way is the
    // callback.
    EXPECT_EQ(threadMethodFor<PollingManager>(), WatchMethod::kPollingThread);
    EXPECT_EQ(threadMethodFor<NotifyingManager>(), WatchMethod::kWaitingThread);
    // The host binder layer declares registration callbacks, as Android 13's header does.
    EXPECT_EQ(watchMethodFor<android::IServiceManager>(), WatchMethod::kRegistrationCallback);
}

TEST(BackoffTest, PausesDoubleFromFiftyMillisecondsToOneSecond) {
    Backoff backoff;
    std::vector<int> pauses;
    // Seven values are enough to reach the cap and stay there: 50 doubles up to 800, the next
    // would be 1600 and is held at 1000, and the seventh is 1000 again.
    for (int i = 0; i < 7; ++i) pauses.push_back(backoff.nextMs());
    EXPECT_THAT(pauses, ElementsAre(50, 100, 200, 400, 800, 1000, 1000));
    backoff.reset();
    EXPECT_EQ(backoff.nextMs(), 50);
}

// The owner of a delivery loop, scripted: the work it asks for, and what its answers are.
struct ScriptedOwner {
    // An empty script answers kNone, which lets runDeliveryLoop() return. The loop runs on the
    // test's own thread, so the length of the script decides how many rounds it makes.
    DeliveryWork nextWork() {
        if (work.empty()) return DeliveryWork::kNone;
        DeliveryWork next = work.front();
        work.pop_front();
        return next;
    }
    // Records the binder before answering, so services that are not kept show up in found too.
    // Without a scripted answer the service is kept.
    bool serviceFound(const sp<IBinder>& binder) {
        found.push_back(binder);
        if (keeps.empty()) return true;
        bool keep = keeps.front();
        keeps.pop_front();
        return keep;
    }
    // Counts each attempt, whatever the answer; without a scripted answer the retry succeeds.
    bool retry() {
        ++retries;
        if (retryAnswers.empty()) return true;
        bool took = retryAnswers.front();
        retryAnswers.pop_front();
        return took;
    }
    std::deque<DeliveryWork> work;
    std::deque<bool> keeps;
    std::deque<bool> retryAnswers;
    std::vector<sp<IBinder>> found;
    int retries = 0;
};

struct PauseRecorder {
    // Writes the pause down instead of sleeping, so the tests take no real time. The vector is
    // reached through a pointer, so a copy of the recorder still writes to the test's own list.
    void operator()(int ms) const { pauses->push_back(ms); }
    std::vector<int>* pauses;
};

TEST(DeliveryLoopTest, PollingThreadLooksAgainWithGrowingPauses) {
    PollingManager manager;
    sp<IBinder> service = new android::BBinder();
    // Six misses and then the service: seven lookups, one for each kLookUp below, with a pause
    // after each miss and none after the hit.
    manager.answers = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, service};
    ScriptedOwner owner;
    owner.work.assign(7, DeliveryWork::kLookUp);
    std::vector<int> pauses;

    runDeliveryLoop(owner, manager, kName, WatchMethod::kPollingThread, PauseRecorder{&pauses});

    EXPECT_EQ(manager.lookups, 7);
    EXPECT_THAT(pauses, ElementsAre(50, 100, 200, 400, 800, 1000));
    ASSERT_EQ(owner.found.size(), 1u);
    EXPECT_EQ(owner.found[0], service);
}

TEST(DeliveryLoopTest, WaitingThreadWaitsForTheServiceWithoutPauses) {
    WaitingManager manager;
    sp<IBinder> service = new android::BBinder();
    manager.waitAnswers = {service};
    ScriptedOwner owner;
    owner.work = {DeliveryWork::kLookUp};
    std::vector<int> pauses;

    runDeliveryLoop(owner, manager, kName, WatchMethod::kWaitingThread, PauseRecorder{&pauses});

    EXPECT_EQ(manager.waits, 1);
    // The waiting thread must rely on waitForService() alone, even though this manager inherits
    // checkService() as well.
    EXPECT_EQ(manager.lookups, 0);
    EXPECT_THAT(pauses, IsEmpty());
    EXPECT_THAT(owner.found, ElementsAre(service));
}

// waitForService() gives null only for an error: the thread pauses instead of spinning.
TEST(DeliveryLoopTest, WaitThatFailsIsTriedAgainAfterAPause) {
    WaitingManager manager;
    sp<IBinder> service = new android::BBinder();
    manager.waitAnswers = {nullptr, nullptr, service};
    ScriptedOwner owner;
    owner.work.assign(3, DeliveryWork::kLookUp);
    std::vector<int> pauses;

    runDeliveryLoop(owner, manager, kName, WatchMethod::kWaitingThread, PauseRecorder{&pauses});

    EXPECT_EQ(manager.waits, 3);
    // The two failed waits cost 50 and 100; the third finds the service and needs no pause.
    EXPECT_THAT(pauses, ElementsAre(50, 100));
}

// A service found whose connection cannot be kept (its death cannot be followed) is not looked
// up again at once.
TEST(DeliveryLoopTest, ServiceThatCannotBeKeptIsLookedUpAgainAfterAPause) {
    PollingManager manager;
    sp<IBinder> service = new android::BBinder();
    manager.answers = {service, service, service};
    ScriptedOwner owner;
    owner.work.assign(3, DeliveryWork::kLookUp);
    // The lookups all succeed, so the pauses can come only from the owner's answers: two refusals
    // give 50 and 100, and the third service is kept.
    owner.keeps = {false, false, true};
    std::vector<int> pauses;

    runDeliveryLoop(owner, manager, kName, WatchMethod::kPollingThread, PauseRecorder{&pauses});

    EXPECT_EQ(owner.found.size(), 3u);
    EXPECT_THAT(pauses, ElementsAre(50, 100));
}

TEST(DeliveryLoopTest, RefusedStatesAreTriedAgainWithPausesThatStartOverOnSuccess) {
    PollingManager manager;
    ScriptedOwner owner;
    owner.work.assign(4, DeliveryWork::kRetry);
    owner.retryAnswers = {false, false, true, false};
    std::vector<int> pauses;

    runDeliveryLoop(owner, manager, kName, WatchMethod::kPollingThread, PauseRecorder{&pauses});

    EXPECT_EQ(owner.retries, 4);
    // Four pauses for four retries show that the pause comes before each attempt: 50 and 100
    // before the two failures, 200 before the success, which resets the backoff, and 50 before the
    // last.
    EXPECT_THAT(pauses, ElementsAre(50, 100, 200, 50));
    EXPECT_EQ(manager.lookups, 0);
}

// A search that took a while is over once the service is found: what the thread waits for next
// (a host that did not take a state) starts with the shortest pause again.
TEST(DeliveryLoopTest, PausesStartOverOnceTheServiceIsFound) {
    PollingManager manager;
    sp<IBinder> service = new android::BBinder();
    manager.answers = {nullptr, nullptr, nullptr, service};
    ScriptedOwner owner;
    owner.work = {DeliveryWork::kLookUp, DeliveryWork::kLookUp, DeliveryWork::kLookUp,
                  DeliveryWork::kLookUp, DeliveryWork::kRetry,  DeliveryWork::kRetry};
    owner.retryAnswers = {false, true};
    std::vector<int> pauses;

    runDeliveryLoop(owner, manager, kName, WatchMethod::kPollingThread, PauseRecorder{&pauses});

    EXPECT_THAT(owner.found, ElementsAre(service));
    EXPECT_THAT(pauses, ElementsAre(50, 100, 200, 50, 100));
}

// Global because start() is given a plain function, which cannot carry a pointer to the test's own
// data. A test that uses it has to clear it first.
std::vector<sp<IBinder>> sRegisteredBinders;

void recordRegistration(const sp<IBinder>& binder) {
    sRegisteredBinders.push_back(binder);
}

TEST(RegistrationWatchTest, OneCallbackIsRegisteredAndWithdrawn) {
    NotifyingManager manager;
    RegistrationWatch<NotifyingManager> watch;
    sRegisteredBinders.clear();

    ASSERT_EQ(watch.start(manager, kName, &recordRegistration), android::NO_ERROR);
    ASSERT_EQ(manager.registered.size(), 1u);
    sp<IBinder> service = new android::BBinder();
    manager.registered[0]->onServiceRegistration(kName, service);
    manager.registered[0]->onServiceRegistration(kName, nullptr);
    watch.stop(manager, kName);
    // The second stop() must find nothing left to withdraw; otherwise the list of unregistered
    // callbacks below would have two entries.
    watch.stop(manager, kName);

    EXPECT_THAT(sRegisteredBinders, ElementsAre(service)) << "a null binder is no service";
    EXPECT_THAT(manager.unregistered, ElementsAre(manager.registered[0]))
            << "the callback registered, once";
}

TEST(RegistrationWatchTest, WithoutRegistrationCallbacksNothingIsAsked) {
    // This manager declares no LocalRegistrationCallback, so the watch also has to compile without
    // that type. start() reports INVALID_OPERATION and must not fall back to waiting, which the
    // count of waits shows.
    WaitingManager manager;
    RegistrationWatch<WaitingManager> watch;
    EXPECT_EQ(watch.start(manager, kName, &recordRegistration), android::INVALID_OPERATION);
    watch.stop(manager, kName);
    EXPECT_EQ(manager.waits, 0);
}

// A proxy class without the host layer's hook, as the platform's BpBinder.
struct PlatformLikeProxy {};

TEST(RoomHookTest, OnlyTheHostLayersProxyHasTheHook) {
    EXPECT_TRUE(RoomHook<android::BpBinder>::kAvailable);
    EXPECT_EQ(RoomHook<android::BpBinder>::kNoQueueFlag, android::BpBinder::FLAG_NO_QUEUE);
    EXPECT_FALSE(RoomHook<PlatformLikeProxy>::kAvailable);
    // Zero sets no bit, so combining it with other transaction flags leaves them unchanged where
    // the hook does not exist.
    EXPECT_EQ(RoomHook<PlatformLikeProxy>::kNoQueueFlag, 0u);

    // A local object has no proxy to listen on.
    sp<IBinder> local = new android::BBinder();
    EXPECT_EQ(RoomHook<android::BpBinder>::listen(local, [] {}), nullptr);
}

}  // namespace
}  // namespace panelmode::client
