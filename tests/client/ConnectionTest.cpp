// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The connection's states and its handling of the subscription's outcome, with a scripted
// service manager installed before the first use, so that each outcome is certain.

#include "PanelModeService.h"

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include <panelmode/IPanelService.h>
#include "PanelLog.h"
#include "ReportOutcomes.h"

namespace panelmode {
namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::wp;
using test::LogCapture;
using test::LogLine;
using test::panelDebug;
using test::panelInfo;
using test::panelLog;
using test::panelWarn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::hostBusyLog;
using test::kNotReconnectedLog;
using test::kReconnectedLog;
using test::kServiceNotFoundLog;
using test::notifyLog;
using test::notKeptLog;
using test::resentLog;
using test::sentAfterWaitLog;
using test::serviceDiedLog;

// Stands for the proxy of the host's service in another process: answers linkToDeath() with a
// chosen status, keeps the recipient, and records the reports that it takes; while `refusing`
// is set, a transaction fails with that status instead, as a transport that did not take it.
class FakeRemote : public IBinder {
public:
    explicit FakeRemote(status_t linkStatus) : mLinkStatus(linkStatus) {}

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }
    bool isBinderAlive() const override { return mAlive.load(); }
    status_t pingBinder() override { return android::NO_ERROR; }
    status_t dump(int, const android::Vector<String16>&) override { return android::NO_ERROR; }

    status_t linkToDeath(const sp<DeathRecipient>& recipient, void*, uint32_t) override {
        mRecipient = recipient;
        return mLinkStatus;
    }
    status_t unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t,
                           wp<DeathRecipient>*) override {
        return android::NAME_NOT_FOUND;
    }

    // What the platform does when the process behind the binder dies.
    void die() {
        sp<DeathRecipient> recipient = mRecipient.promote();
        if (recipient != nullptr) recipient->binderDied(wp<IBinder>(this));
    }

    status_t transact(uint32_t code, const Parcel& data, Parcel*, uint32_t) override {
        if (mRefusing.load() != android::NO_ERROR) return mRefusing.load();
        if (mRefuseNext.load() > 0) {
            --mRefuseNext;
            return android::FAILED_TRANSACTION;
        }
        data.setDataPosition(0);
        data.enforceInterface(String16("android.display.IPanelModeService"));
        int32_t kind = data.readInt32();
        int32_t state = data.readInt32();
        std::lock_guard<std::mutex> guard(mLock);
        mReports.emplace_back(code, std::make_pair(kind, state));
        return android::NO_ERROR;
    }

    std::vector<std::pair<uint32_t, std::pair<int, int>>> reports() {
        std::lock_guard<std::mutex> guard(mLock);
        return mReports;
    }

    const String16 mDescriptor{"android.display.IPanelModeService"};
    const status_t mLinkStatus;
    wp<DeathRecipient> mRecipient;
    std::atomic<status_t> mRefusing{android::NO_ERROR};
    std::atomic<bool> mAlive{true};
    // The next this many transactions fail with FAILED_TRANSACTION, as a full queue's would.
    std::atomic<int> mRefuseNext{0};
    std::mutex mLock;
    std::vector<std::pair<uint32_t, std::pair<int, int>>> mReports;  // guarded by mLock
};

// Answers each lookup with the next scripted binder (null when the script is over), and keeps
// the registration callback it is given. A binder set as registered is told to a registration
// at once, on the thread that registers, as a service manager may do.
class ScriptedServiceManager : public android::IServiceManager {
public:
    void push(const sp<IBinder>& binder) {
        std::lock_guard<std::mutex> guard(mLock);
        mScript.push_back(binder);
    }
    size_t lookups() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mLookups;
    }
    void setRegistered(const sp<IBinder>& binder) {
        std::lock_guard<std::mutex> guard(mLock);
        mRegistered = binder;
    }
    void refuseRegistrations(status_t status) { mRegistrationStatus = status; }
    // What the manager does when the service registers: calls the callback, if there is one.
    bool announce(const sp<IBinder>& binder) {
        sp<LocalRegistrationCallback> callback;
        {
            std::lock_guard<std::mutex> guard(mLock);
            callback = mCallback;
        }
        if (callback == nullptr) return false;
        callback->onServiceRegistration(String16(panelmode::kPanelServiceName), binder);
        return true;
    }
    size_t registrations() const { return mRegistrations.load(); }
    size_t unregistrations() const { return mUnregistrations.load(); }
    bool registered() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mCallback != nullptr;
    }
    // Runs `action` (once) when a registration is next withdrawn, before the withdrawal
    // completes.
    void onNextUnregistration(std::function<void()> action) {
        std::lock_guard<std::mutex> guard(mLock);
        mOnUnregistration = std::move(action);
    }

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }
    sp<IBinder> getService(const String16& name) const override { return checkService(name); }
    sp<IBinder> checkService(const String16& name) const override {
        EXPECT_EQ(String16(panelmode::kPanelServiceName), name);
        std::lock_guard<std::mutex> guard(mLock);
        ++mLookups;
        if (mScript.empty()) return nullptr;
        sp<IBinder> next = mScript.front();
        mScript.pop_front();
        return next;
    }
    status_t addService(const String16&, const sp<IBinder>&, bool, int) override {
        return android::INVALID_OPERATION;
    }
    android::Vector<String16> listServices(int) override { return {}; }
    status_t registerForNotifications(const String16& name,
                                      const sp<LocalRegistrationCallback>& callback) override {
        EXPECT_EQ(String16(panelmode::kPanelServiceName), name);
        if (mRegistrationStatus != android::NO_ERROR) return mRegistrationStatus;
        sp<IBinder> registered;
        {
            std::lock_guard<std::mutex> guard(mLock);
            EXPECT_EQ(nullptr, mCallback) << "one registration at a time";
            mCallback = callback;
            registered = mRegistered;
        }
        ++mRegistrations;
        if (registered != nullptr) callback->onServiceRegistration(name, registered);
        return android::NO_ERROR;
    }
    status_t unregisterForNotifications(const String16&,
                                        const sp<LocalRegistrationCallback>& callback) override {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> guard(mLock);
            action.swap(mOnUnregistration);
        }
        if (action) action();
        std::lock_guard<std::mutex> guard(mLock);
        if (callback == nullptr || callback != mCallback) return android::BAD_VALUE;
        mCallback.clear();
        ++mUnregistrations;
        return android::NO_ERROR;
    }

    // The manager as a binder of another process, which dies with it.
    const sp<FakeRemote> mSelf = new FakeRemote(android::NO_ERROR);

protected:
    IBinder* onAsBinder() override { return mSelf.get(); }

private:
    const String16 mDescriptor{"android.os.IServiceManager"};
    mutable std::mutex mLock;
    mutable std::deque<sp<IBinder>> mScript;  // guarded by mLock
    mutable size_t mLookups = 0;              // guarded by mLock
    sp<IBinder> mRegistered;                  // guarded by mLock
    sp<LocalRegistrationCallback> mCallback;  // guarded by mLock
    std::function<void()> mOnUnregistration;  // guarded by mLock
    std::atomic<status_t> mRegistrationStatus{android::NO_ERROR};
    std::atomic<size_t> mRegistrations{0};
    std::atomic<size_t> mUnregistrations{0};
};

// SET_VALUE(kind, state), as a FakeRemote records it.
std::pair<uint32_t, std::pair<int, int>> sent(int kind, int state) {
    return std::make_pair(static_cast<uint32_t>(IPanelService::SET_VALUE),
                          std::make_pair(kind, state));
}

// Whether a thread of this process has the name of the library's delivery thread.
bool deliveryThreadRuns() {
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    if (tasks == nullptr) return false;
    while (const dirent* task = readdir(tasks.get())) {
        if (task->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "panelmode:send") return true;
    }
    return false;
}

// Waits (bounded) until `done()`; false when it never is.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using Outcome = PanelModeService::ReportOutcome;

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        mServiceManager = new ScriptedServiceManager();
        android::setDefaultServiceManager(mServiceManager);
        LogCapture::instance().clear();
    }

    static std::string deathLine(const sp<FakeRemote>& remote) {
        return serviceDiedLog(static_cast<IBinder*>(remote.get())).message;
    }

    sp<ScriptedServiceManager> mServiceManager;
};

TEST_F(ConnectionTest, ServiceThatDiesBeforeSubscriptionIsNotKept) {
    sp<FakeRemote> dead = new FakeRemote(android::DEAD_OBJECT);
    sp<FakeRemote> alive = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(dead);
    mServiceManager->push(alive);

    sp<IPanelService> service = PanelModeService::getPanelModeService();

    ASSERT_NE(nullptr, service);
    EXPECT_EQ(alive.get(), android::IInterface::asBinder(service).get());
    EXPECT_THAT(panelLog(), ElementsAre(kServiceNotFoundLog, kReconnectedLog));
    EXPECT_EQ(nullptr, dead->mRecipient.promote()) << "the dead connection's recipient is gone";
    EXPECT_NE(nullptr, alive->mRecipient.promote()) << "the live connection keeps its recipient";
}

// A remote binder whose death cannot be followed (the platform's RPC transport without an
// incoming thread) would be held past its host's death unnoticed: it is not kept, said once,
// and the service is looked up again on the next use.
// A live host whose death cannot be heard is handed out for the use at hand but not kept:
// every use looks the service up again, so that it reaches whichever host holds the name then.
TEST_F(ConnectionTest, RemoteBinderWhoseDeathCannotBeFollowedIsNotKept) {
    sp<FakeRemote> refusing = new FakeRemote(android::INVALID_OPERATION);
    sp<FakeRemote> alive = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(refusing);
    mServiceManager->push(refusing);
    mServiceManager->push(alive);

    for (int use = 0; use < 2; ++use) {
        sp<IPanelService> service = PanelModeService::getPanelModeService();
        ASSERT_NE(nullptr, service) << "use " << use;
        EXPECT_EQ(refusing.get(), android::IInterface::asBinder(service).get());
    }
    EXPECT_EQ(2u, mServiceManager->lookups()) << "one lookup each";
    sp<IPanelService> kept = PanelModeService::getPanelModeService();
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(alive.get(), android::IInterface::asBinder(kept).get());
    EXPECT_EQ(alive.get(),
              android::IInterface::asBinder(PanelModeService::getPanelModeService()).get());
    EXPECT_EQ(3u, mServiceManager->lookups()) << "a connection that can be followed is kept";
    EXPECT_THAT(panelLog(),
                ElementsAre(notKeptLog(android::INVALID_OPERATION), kReconnectedLog,
                            panelInfo("the death of service " + test::kServiceInLog +
                                      " can be followed again, after 2 connections that were "
                                      "not kept"),
                            kReconnectedLog))
            << "one line for the two refusals in a row, and their count when they end";
}

TEST_F(ConnectionTest, DeathDropsConnectionAndNextUseReconnects) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    sp<FakeRemote> second = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    mServiceManager->push(second);
    ASSERT_NE(nullptr, PanelModeService::getPanelModeService());
    sp<IPanelService> held = PanelModeService::getPanelModeService();

    first->die();
    EXPECT_THAT(panelLog(), ElementsAre(panelWarn(deathLine(first))));
    EXPECT_EQ(nullptr, first->mRecipient.promote()) << "released by the death path";
    EXPECT_EQ(1u, mServiceManager->lookups()) << "no lookup until the next use";
    held->setValue(MSG_VIEW_VIDEO_STATE, 1);  // a pointer taken before stays usable

    sp<IPanelService> again = PanelModeService::getPanelModeService();
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(second.get(), android::IInterface::asBinder(again).get());
    EXPECT_THAT(panelLog(), ElementsAre(panelWarn(deathLine(first)), kReconnectedLog));
}

TEST_F(ConnectionTest, DirectDeathCallDropsConnectionSilently) {
    mServiceManager->push(new FakeRemote(android::NO_ERROR));
    ASSERT_NE(nullptr, PanelModeService::getPanelModeService());

    android::Singleton<PanelModeService>::getInstance().panelModeServiceDied();
    android::Singleton<PanelModeService>::getInstance().panelModeServiceDied();

    EXPECT_THAT(panelLog(), IsEmpty());
    EXPECT_EQ(nullptr, PanelModeService::getPanelModeService()) << "the script is over";
    EXPECT_EQ(2u, mServiceManager->lookups());
}

TEST_F(ConnectionTest, NewHostIsToldTheTextureStateAgain) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    sp<FakeRemote> second = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    mServiceManager->push(second);
    const auto textureOn = sent(MSG_TEXTURE_VIDEO_STATE, 1);

    iPanelNotifyTextureVideoState(1);
    iPanelNotifyTextureVideoState(1);
    EXPECT_THAT(first->reports(), ElementsAre(textureOn));

    first->die();
    iPanelNotifyTextureVideoState(1);  // the same state, but a new host
    iPanelNotifyTextureVideoState(1);
    EXPECT_THAT(second->reports(), ElementsAre(textureOn));

    iPanelNotifyTextureVideoState(0);
    EXPECT_EQ(2u, second->reports().size());
}

TEST_F(ConnectionTest, FailedLookupsKeepTheTextureState) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    iPanelNotifyTextureVideoState(1);
    android::Singleton<PanelModeService>::getInstance().panelModeServiceDied();

    iPanelNotifyTextureVideoState(0);  // no service: dropped, the stored state stays 1
    mServiceManager->push(first);      // the same binder comes back
    iPanelNotifyTextureVideoState(1);

    EXPECT_THAT(first->reports(), ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1)))
            << "same binder, same state: nothing to tell";
}

// Which binder the reports went to decides whether a reconnection re-sends: the same binder
// found again has heard them, a new one has not.
TEST_F(ConnectionTest, OnlyANewBinderIsBroughtUpToDate) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    sp<FakeRemote> second = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    mServiceManager->push(first);
    mServiceManager->push(second);
    PanelModeService& connection = android::Singleton<PanelModeService>::getInstance();

    iPanelNotifySfSingleLayer(5);
    iPanelNotifyTextureVideoState(-2);
    connection.panelModeServiceDied();
    iPanelNotifyViewVideoState(0);  // the same binder again: nothing re-sent
    connection.panelModeServiceDied();
    iPanelNotifyViewVideoState(3);  // a new binder: the other kinds first, raw values

    EXPECT_THAT(first->reports(),
                ElementsAre(sent(MSG_SF_SINGLE_LAYER, 5), sent(MSG_TEXTURE_VIDEO_STATE, -2),
                            sent(MSG_VIEW_VIDEO_STATE, 0)));
    EXPECT_THAT(second->reports(),
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, -2), sent(MSG_SF_SINGLE_LAYER, 5),
                            sent(MSG_VIEW_VIDEO_STATE, 3)));
    iPanelNotifyTextureVideoState(-2);  // what the new binder was re-sent: a repeat
    EXPECT_EQ(3u, second->reports().size());
}

// Reports made while no service exists wait for one: the library's thread looks the service up
// (with pauses) and brings the host that registers up to date, with no further report. Nothing
// is asked of the service manager that only a binder thread would hear (a registration
// callback): the process runs no thread pool here.
TEST_F(ConnectionTest, ReportsWithoutServiceGoToTheHostThatRegisters) {
    sp<FakeRemote> host = new FakeRemote(android::NO_ERROR);

    EXPECT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    EXPECT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    EXPECT_EQ(2u, PanelModeService::pendingReports());
    EXPECT_TRUE(eventually(deliveryThreadRuns)) << "it looks for the service";
    LogCapture::instance().clear();

    mServiceManager->push(host);

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(host->reports(),
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1), sent(MSG_SF_SINGLE_LAYER, 1)));
    EXPECT_THAT(panelLog(),
                ElementsAre(kReconnectedLog, resentLog("iPanelNotifyTextureVideoState", 1),
                            resentLog("iPanelNotifySfSingleLayer", 1)));
    EXPECT_EQ(0u, mServiceManager->registrations());
    EXPECT_TRUE(eventually([] { return !deliveryThreadRuns(); }))
            << "the thread ends once nothing waits";
}

// After a death notice the process looks for the next host on its own.
TEST_F(ConnectionTest, DeathNoticeBringsTheNextHostUpToDate) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    sp<FakeRemote> second = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    iPanelNotifyTextureVideoState(1);
    iPanelNotifySfSingleLayer(1);
    iPanelNotifyViewVideoState(0);

    first->die();
    mServiceManager->push(second);

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(second->reports(),
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1), sent(MSG_SF_SINGLE_LAYER, 1)))
            << "the states that are not 0, in kind order; no 0 for a kind the host held off";
}

// A state of 0 needs no host: a new one starts with every kind off. Nothing is looked for.
TEST_F(ConnectionTest, OffStatesWaitForNoHost) {
    EXPECT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 1));
    EXPECT_EQ(Outcome::kNotNeeded, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 0));
    EXPECT_EQ(Outcome::kNotNeeded, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 0));

    EXPECT_EQ(0u, PanelModeService::pendingReports());
    EXPECT_TRUE(eventually([] { return !deliveryThreadRuns(); }))
            << "the view 1 that waited was replaced: the thread ends";
    const size_t lookups = mServiceManager->lookups();
    sp<FakeRemote> host = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(host);
    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(0));
    EXPECT_EQ(lookups, mServiceManager->lookups()) << "nothing looks for a host";
    EXPECT_THAT(host->reports(), IsEmpty());
}

// A transport that does not take a report (the library's thread tries again) leaves the kind
// pending; newer reports replace the pending one,
// and the host gets the newest state of each kind, once, in the order of the reports.
TEST_F(ConnectionTest, RefusedReportsWaitAndTheNewestOfEachKindGoesLater) {
    sp<FakeRemote> host = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(host);
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    host->mRefusing = android::FAILED_TRANSACTION;

    EXPECT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 1));
    EXPECT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 0));
    EXPECT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    EXPECT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 0));
    EXPECT_EQ(3u, PanelModeService::pendingReports());
    // What the host was handed last: the texture 0 that waited is not needed any more.
    EXPECT_EQ(Outcome::kRepeat, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    EXPECT_EQ(2u, PanelModeService::pendingReports());
    EXPECT_TRUE(eventually(deliveryThreadRuns)) << "it tries again";

    host->mRefusing = android::NO_ERROR;
    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));

    EXPECT_THAT(host->reports(),
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1), sent(MSG_SF_SINGLE_LAYER, 1),
                            sent(MSG_VIEW_VIDEO_STATE, 0)));
    EXPECT_EQ(1u, LogCapture::instance().count(hostBusyLog(android::FAILED_TRANSACTION)));
    EXPECT_EQ(1u, LogCapture::instance().count(sentAfterWaitLog("iPanelNotifySfSingleLayer", 1)));
    EXPECT_TRUE(eventually([] { return !deliveryThreadRuns(); }))
            << "the thread ends once nothing waits";
}

// A texture report that the transport refused was not heard: the same state again is not a
// repeat, and it goes once the host takes calls.
TEST_F(ConnectionTest, RefusedTextureStateIsNoRepeat) {
    sp<FakeRemote> host = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(host);
    host->mRefusing = android::FAILED_TRANSACTION;

    EXPECT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    EXPECT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    host->mRefusing = android::NO_ERROR;

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(host->reports(), ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1)));
    EXPECT_EQ(Outcome::kRepeat, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1))
            << "now the host has it";
}

// A send that finds the host dead is the host's death, whether or not its notice ever comes (on
// the kernel driver it comes only to a binder thread): the connection is dropped and the
// library's thread brings the next host up to date, with no further report and no notice.
TEST_F(ConnectionTest, SendThatFindsTheHostDeadBringsTheNextHostUpToDate) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    sp<FakeRemote> second = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    first->mRefusing = android::DEAD_OBJECT;

    EXPECT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 1));
    EXPECT_EQ(0u, LogCapture::instance().count(hostBusyLog(android::DEAD_OBJECT)))
            << "a dead host is not a busy one";
    EXPECT_EQ(nullptr, first->mRecipient.promote()) << "the dead connection was dropped";
    mServiceManager->push(second);

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(second->reports(),
                ElementsAre(sent(MSG_VIEW_VIDEO_STATE, 1), sent(MSG_SF_SINGLE_LAYER, 1)));
    first->die();  // a notice that comes late is for a connection dropped already
    EXPECT_THAT(second->reports(), ::testing::SizeIs(2));
    EXPECT_EQ(Outcome::kSent, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 0));
    EXPECT_THAT(second->reports(), ::testing::SizeIs(3));
}

// A host whose connection was lost may be the same living process (the transport closed the
// connection, which its clients hear as a death): a kind that it was handed on is re-sent its
// newest state, 0 included, and a kind it only ever held off is not.
TEST_F(ConnectionTest, StateTurnedOffBeforeALostConnectionIsSentAgain) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    iPanelNotifyViewVideoState(1);
    iPanelNotifyViewVideoState(0);
    iPanelNotifySfSingleLayer(0);
    iPanelNotifyTextureVideoState(1);

    first->die();
    sp<FakeRemote> again = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(again);

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(again->reports(),
                ElementsAre(sent(MSG_VIEW_VIDEO_STATE, 0), sent(MSG_TEXTURE_VIDEO_STATE, 1)));
}

// A 0 that waited for a busy host, of a kind that host was never handed on, needs no host once
// that host is gone (any new one starts with every kind off): nothing waits, and nothing is
// looked for.
TEST_F(ConnectionTest, OffStateThatWaitedForABusyHostWaitsForNoHostOnceItDies) {
    sp<FakeRemote> host = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(host);
    ASSERT_NE(nullptr, PanelModeService::getPanelModeService());
    host->mRefusing = android::FAILED_TRANSACTION;
    ASSERT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 1));
    ASSERT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 0));
    ASSERT_EQ(1u, PanelModeService::pendingReports());

    host->die();

    EXPECT_EQ(0u, PanelModeService::pendingReports());
    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(0));
    EXPECT_TRUE(eventually([] { return !deliveryThreadRuns(); })) << "no host is wanted for a 0";
    EXPECT_EQ(1u, mServiceManager->lookups());
}

// The states a host refused wait for it, and those behind them wait too: a host that refuses
// the first state it is re-sent hears them all, later, in their order.
TEST_F(ConnectionTest, StatesBehindARefusedOneReachTheHostAfterIt) {
    ASSERT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    ASSERT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    sp<FakeRemote> host = new FakeRemote(android::NO_ERROR);
    host->mRefuseNext = 1;

    mServiceManager->push(host);

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(host->reports(),
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1), sent(MSG_SF_SINGLE_LAYER, 1)));
}

// The next host registered before the death notice of the first came: the death's handling
// finds it, with no further report.
TEST_F(ConnectionTest, HostRegisteredBeforeTheDeathNoticeIsLookedUpAtOnce) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    sp<FakeRemote> second = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    mServiceManager->push(second);  // what a lookup finds once the first host is gone

    first->die();

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(second->reports(),
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1), sent(MSG_SF_SINGLE_LAYER, 1)))
            << "the second host was never looked up";
    EXPECT_EQ(0u, PanelModeService::pendingReports());
}

// The host dies while the thread tries a refused state again, and the next host refuses too:
// the thread, which looked for that host, tries it again until it takes the states.
TEST_F(ConnectionTest, RefusalByTheHostFoundAfterADeathIsTriedAgain) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    sp<FakeRemote> second = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    first->mRefusing = android::FAILED_TRANSACTION;
    ASSERT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    ASSERT_TRUE(eventually(deliveryThreadRuns)) << "it tries again";

    second->mRefusing = android::FAILED_TRANSACTION;
    first->die();
    EXPECT_EQ(2u, PanelModeService::pendingReports());
    mServiceManager->push(second);
    ASSERT_TRUE(eventually([&] { return mServiceManager->lookups() >= 2; }));
    EXPECT_TRUE(eventually(deliveryThreadRuns)) << "it tries again, for the second host";
    second->mRefusing = android::NO_ERROR;

    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(20000));
    EXPECT_THAT(second->reports(),
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, 1), sent(MSG_SF_SINGLE_LAYER, 1)));
}

// The service manager this process reached has died: libbinder keeps it, and every lookup
// fails from now on. The library's thread says so once, however often it looks.
TEST_F(ConnectionTest, DeadServiceManagerIsSaidOnce) {
    mServiceManager->mSelf->mAlive = false;
    const LogLine gone = test::panelError(
            "the service manager is gone: service " + test::kServiceInLog +
            " cannot be looked up again by this process, which keeps the dead one (its reports "
            "wait until it restarts)");

    EXPECT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 1));
    ASSERT_TRUE(LogCapture::instance().waitFor(gone, std::chrono::seconds(20)));
    const size_t lookups = mServiceManager->lookups();
    ASSERT_TRUE(eventually([&] { return mServiceManager->lookups() >= lookups + 3; }))
            << "the thread goes on looking";
    EXPECT_EQ(1u, LogCapture::instance().count(gone));
}

}  // namespace
}  // namespace panelmode
