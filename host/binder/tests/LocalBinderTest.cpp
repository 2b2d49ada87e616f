// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "LogCapture.h"
#include "TempDir.h"

namespace {

using android::BAD_TYPE;
using android::BAD_VALUE;
using android::BBinder;
using android::BnInterface;
using android::defaultServiceManager;
using android::IBinder;
using android::IInterface;
using android::interface_cast;
using android::INVALID_OPERATION;
using android::IPCThreadState;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::UNKNOWN_TRANSACTION;
using android::wp;
using panelmode::test::LogCapture;
using panelmode::test::LogLine;
using panelmode::test::ScopedServiceDir;

// Checks how binders behave when caller and object share one process: the default answers, the
// refusal of death links, the cast from interface to binder and back, the calling identity outside
// a call, and the service manager's refusal of a null binder. The greeter interface adds no calls
// of its own, so what a Greeter answers comes from its base classes. Each test builds its own
// objects; the last one also reads the shared log capture and clears it first.
class IGreeter : public IInterface {
public:
    static const String16 descriptor;
    static sp<IGreeter> asInterface(const sp<IBinder>& binder) {
        if (binder == nullptr) return nullptr;
        // Casts without a type check: the descriptor match in queryLocalInterface() is what
        // vouches for the type. No proxy is ever made, so a binder without a matching local
        // interface gives null.
        return static_cast<IGreeter*>(binder->queryLocalInterface(descriptor).get());
    }
    virtual const String16& getInterfaceDescriptor() const { return descriptor; }
};
const String16 IGreeter::descriptor("test.IGreeter");

class Greeter : public BnInterface<IGreeter> {};

// Fails the running test if a death notice ever arrives.
class NeverCalled : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>& /*who*/) override { ADD_FAILURE() << "called"; }
};

TEST(LocalBinderTest, DefaultTransactionsAnswerPingAndInterface) {
    sp<Greeter> greeter = new Greeter();
    struct Case {
        uint32_t code;
        status_t status;
    };
    // Every case sends an empty parcel. DUMP_TRANSACTION then gives BAD_TYPE, not
    // UNKNOWN_TRANSACTION: the code is known, but the request is refused.
    for (const Case& c :
         {Case{IBinder::PING_TRANSACTION, NO_ERROR}, Case{IBinder::INTERFACE_TRANSACTION, NO_ERROR},
          Case{IBinder::FIRST_CALL_TRANSACTION, UNKNOWN_TRANSACTION},
          Case{IBinder::SHELL_COMMAND_TRANSACTION, UNKNOWN_TRANSACTION},
          Case{IBinder::DUMP_TRANSACTION, BAD_TYPE}}) {
        // Fresh parcels for each case, so that no reply data carries over into the next.
        Parcel data;
        Parcel reply;
        EXPECT_EQ(greeter->transact(c.code, data, &reply), c.status) << c.code;
        if (c.code == IBinder::INTERFACE_TRANSACTION) {
            EXPECT_EQ(reply.readString16(), IGreeter::descriptor);
        }
    }
    EXPECT_EQ(greeter->pingBinder(), NO_ERROR);
    EXPECT_TRUE(greeter->isBinderAlive());
    EXPECT_EQ(greeter->getInterfaceDescriptor(), IGreeter::descriptor);
    // A plain BBinder has an empty descriptor. The temporary sp keeps the object alive until the
    // whole expression is evaluated.
    EXPECT_EQ(sp<BBinder>(new BBinder())->getInterfaceDescriptor().size(), 0u);
}

TEST(LocalBinderTest, LocalObjectsHaveNoDeath) {
    sp<BBinder> binder = new BBinder();
    sp<IBinder::DeathRecipient> recipient = new NeverCalled();
    // Unlinking gives the same error as linking, not one about a recipient that was never linked.
    EXPECT_EQ(binder->linkToDeath(recipient), INVALID_OPERATION);
    EXPECT_EQ(binder->unlinkToDeath(recipient), INVALID_OPERATION);
    EXPECT_EQ(binder->localBinder(), binder.get());
    EXPECT_EQ(binder->remoteBinder(), nullptr);
}

TEST(LocalBinderTest, InterfaceOfALocalObjectIsTheObject) {
    sp<Greeter> greeter = new Greeter();
    sp<IBinder> binder = IInterface::asBinder(greeter);
    // Greeter has separate IBinder and IGreeter bases, whose addresses may differ, so each
    // comparison casts to the matching base. Equal pointers mean the very same object came back,
    // with no proxy between.
    EXPECT_EQ(binder.get(), static_cast<IBinder*>(greeter.get()));
    EXPECT_EQ(interface_cast<IGreeter>(binder).get(), static_cast<IGreeter*>(greeter.get()));
    EXPECT_EQ(binder->queryLocalInterface(String16("test.IOther")), nullptr);
    EXPECT_EQ(IInterface::asBinder(static_cast<IInterface*>(nullptr)), nullptr);
    EXPECT_EQ(interface_cast<IGreeter>(nullptr), nullptr);
}

TEST(LocalBinderTest, CallingIdentityOutsideADispatchIsThisProcess) {
    IPCThreadState* self = IPCThreadState::self();
    EXPECT_EQ(self->getCallingPid(), getpid());
    EXPECT_EQ(self->getCallingUid(), getuid());
    // The token must go back to restoreCallingIdentity() on the same thread. Outside a dispatch
    // the round trip has to leave the process's own pid and uid in place.
    const int64_t token = self->clearCallingIdentity();
    self->restoreCallingIdentity(token);
    EXPECT_EQ(self->getCallingPid(), getpid());
    EXPECT_EQ(self->getCallingUid(), getuid());
    self->flushCommands();
}

TEST(LocalBinderTest, ServiceManagerRefusesNullAndAnswersForItself) {
    ScopedServiceDir serviceDir;
    // Drops lines logged by earlier tests, since the count at the end must be exactly 1.
    LogCapture::instance().clear();
    sp<android::IServiceManager> manager = defaultServiceManager();
    // Stops the test here on null, because the manager is dereferenced next.
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getInterfaceDescriptor(), String16("android.os.IServiceManager"));
    sp<IBinder> binder = IInterface::asBinder(manager);
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(binder->pingBinder(), NO_ERROR);
    EXPECT_EQ(binder->getInterfaceDescriptor(), manager->getInterfaceDescriptor());

    EXPECT_EQ(manager->addService(String16("nothing"), nullptr), BAD_VALUE);
    EXPECT_EQ(
            LogCapture::instance().count({ANDROID_LOG_ERROR, "HostBinder",
                                          "cannot register service 'nothing': the binder is null"}),
            1u);
}

}  // namespace
