// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The connection's states and its handling of the subscription's outcome, with a scripted
// service manager installed before the first use, so that each outcome is certain.

#include <panelmode/PanelModeService.h>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include <panelmode/IPanelService.h>
#include "PanelLog.h"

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

using test::kReconnectedLog;
using test::kServiceNotFoundLog;
using test::serviceDiedLog;

// Stands for the proxy of the host's service in another process: answers linkToDeath() with a
// chosen status, keeps the recipient, and records the reports sent through it.
class FakeRemote : public IBinder {
public:
    explicit FakeRemote(status_t linkStatus) : mLinkStatus(linkStatus) {}

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }
    bool isBinderAlive() const override { return true; }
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
        data.setDataPosition(0);
        data.enforceInterface(String16("android.display.IPanelModeService"));
        int32_t kind = data.readInt32();
        int32_t state = data.readInt32();
        mReports.emplace_back(code, std::make_pair(kind, state));
        return android::NO_ERROR;
    }

    const String16 mDescriptor{"android.display.IPanelModeService"};
    const status_t mLinkStatus;
    wp<DeathRecipient> mRecipient;
    std::vector<std::pair<uint32_t, std::pair<int, int>>> mReports;
};

// Answers each lookup with the next scripted binder (null when the script is over).
class ScriptedServiceManager : public android::IServiceManager {
public:
    void push(const sp<IBinder>& binder) { mScript.push_back(binder); }
    size_t lookups() const { return mLookups; }

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }
    sp<IBinder> getService(const String16& name) const override { return checkService(name); }
    sp<IBinder> checkService(const String16& name) const override {
        EXPECT_EQ(String16(panelmode::kPanelServiceName), name);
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
    status_t registerForNotifications(const String16&,
                                      const sp<LocalRegistrationCallback>&) override {
        return android::INVALID_OPERATION;
    }
    status_t unregisterForNotifications(const String16&,
                                        const sp<LocalRegistrationCallback>&) override {
        return android::INVALID_OPERATION;
    }

protected:
    IBinder* onAsBinder() override { return nullptr; }

private:
    const String16 mDescriptor{"android.os.IServiceManager"};
    mutable std::deque<sp<IBinder>> mScript;
    mutable size_t mLookups = 0;
};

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

TEST_F(ConnectionTest, OtherSubscriptionFailuresKeepTheConnection) {
    sp<FakeRemote> refusing = new FakeRemote(android::INVALID_OPERATION);
    mServiceManager->push(refusing);

    sp<IPanelService> first = PanelModeService::getPanelModeService();
    sp<IPanelService> second = PanelModeService::getPanelModeService();

    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(1u, mServiceManager->lookups());
    EXPECT_THAT(panelLog(), IsEmpty());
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
    const auto textureOn =
            std::make_pair(static_cast<uint32_t>(IPanelService::SET_VALUE), std::make_pair(1, 1));

    iPanelNotifyTextureVideoState(1);
    iPanelNotifyTextureVideoState(1);
    EXPECT_THAT(first->mReports, ElementsAre(textureOn));

    first->die();
    iPanelNotifyTextureVideoState(1);  // the same state, but a new host
    iPanelNotifyTextureVideoState(1);
    EXPECT_THAT(second->mReports, ElementsAre(textureOn));

    iPanelNotifyTextureVideoState(0);
    EXPECT_EQ(2u, second->mReports.size());
}

TEST_F(ConnectionTest, FailedLookupsKeepTheTextureState) {
    sp<FakeRemote> first = new FakeRemote(android::NO_ERROR);
    mServiceManager->push(first);
    iPanelNotifyTextureVideoState(1);
    android::Singleton<PanelModeService>::getInstance().panelModeServiceDied();

    iPanelNotifyTextureVideoState(0);  // no service: dropped, the stored state stays 1
    mServiceManager->push(first);      // the same binder comes back
    iPanelNotifyTextureVideoState(1);

    EXPECT_THAT(first->mReports,
                ElementsAre(std::make_pair(static_cast<uint32_t>(IPanelService::SET_VALUE),
                                           std::make_pair(1, 1))))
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
    auto sent = [](int kind, int state) {
        return std::make_pair(static_cast<uint32_t>(IPanelService::SET_VALUE),
                              std::make_pair(kind, state));
    };
    PanelModeService& connection = android::Singleton<PanelModeService>::getInstance();

    iPanelNotifySfSingleLayer(5);
    iPanelNotifyTextureVideoState(-2);
    connection.panelModeServiceDied();
    iPanelNotifyViewVideoState(0);  // the same binder again: nothing re-sent
    connection.panelModeServiceDied();
    iPanelNotifyViewVideoState(3);  // a new binder: the other kinds first, raw values

    EXPECT_THAT(first->mReports,
                ElementsAre(sent(MSG_SF_SINGLE_LAYER, 5), sent(MSG_TEXTURE_VIDEO_STATE, -2),
                            sent(MSG_VIEW_VIDEO_STATE, 0)));
    EXPECT_THAT(second->mReports,
                ElementsAre(sent(MSG_TEXTURE_VIDEO_STATE, -2), sent(MSG_SF_SINGLE_LAYER, 5),
                            sent(MSG_VIEW_VIDEO_STATE, 3)));
    iPanelNotifyTextureVideoState(-2);  // what the new binder was re-sent: a repeat
    EXPECT_EQ(3u, second->mReports.size());
}

}  // namespace
}  // namespace panelmode
