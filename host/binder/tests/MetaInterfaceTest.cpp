// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include "LogCapture.h"

// A named namespace, not an anonymous one: the out-of-line constructor and destructor that
// IMPLEMENT_META_INTERFACE defines would be unused functions of this file once inlined (gcc -Os
// warns).
namespace panelmode::test {

using android::BBinder;
using android::BnInterface;
using android::BpInterface;
using android::IBinder;
using android::IInterface;
using android::interface_cast;
using android::sp;
using android::String16;

// An interface declared the way the AIDL compiler's C++ declares one.
class ICounter : public IInterface {
public:
    DECLARE_META_INTERFACE(Counter)
    virtual int32_t count() = 0;
};

class BpCounter : public BpInterface<ICounter> {
public:
    explicit BpCounter(const sp<IBinder>& remote) : BpInterface<ICounter>(remote) {}
    int32_t count() override { return -1; }
};

IMPLEMENT_META_INTERFACE(Counter, "test.ICounter")

class Counter : public BnInterface<ICounter> {
public:
    explicit Counter(int32_t value) : mValue(value) {}
    int32_t count() override { return mValue; }

private:
    const int32_t mValue;
};

TEST(MetaInterfaceTest, DescriptorIsTheGivenName) {
    EXPECT_EQ(String16("test.ICounter"), ICounter::descriptor);
    sp<Counter> local = new Counter(1);
    EXPECT_EQ(ICounter::descriptor, local->getInterfaceDescriptor());
    sp<ICounter> proxy = new BpCounter(new BBinder());
    EXPECT_EQ(ICounter::descriptor, proxy->getInterfaceDescriptor());
}

TEST(MetaInterfaceTest, AsInterfaceGivesTheLocalObjectOrANewProxy) {
    EXPECT_EQ(nullptr, ICounter::asInterface(nullptr));

    sp<Counter> local = new Counter(5);
    sp<ICounter> same = interface_cast<ICounter>(IInterface::asBinder(local));
    EXPECT_EQ(local.get(), same.get()) << "a local object is used directly";

    // A binder that does not implement ICounter here is reached through a proxy.
    sp<IBinder> other = new BBinder();
    sp<ICounter> proxy = ICounter::asInterface(other);
    ASSERT_NE(nullptr, proxy);
    EXPECT_EQ(-1, proxy->count()) << "the proxy answers, not a local object";
    EXPECT_EQ(other, IInterface::asBinder(proxy));
}

TEST(MetaInterfaceTest, DefaultImplIsSetOnceAndNeverToNull) {
    LogCapture::instance().clear();
    EXPECT_EQ(nullptr, ICounter::getDefaultImpl());

    EXPECT_FALSE(ICounter::setDefaultImpl(nullptr));
    EXPECT_EQ(nullptr, ICounter::getDefaultImpl());

    sp<ICounter> first = new Counter(1);
    EXPECT_TRUE(ICounter::setDefaultImpl(first));
    EXPECT_FALSE(ICounter::setDefaultImpl(new Counter(2)));
    EXPECT_EQ(first, ICounter::getDefaultImpl());
    EXPECT_EQ(1, ICounter::getDefaultImpl()->count());

    const auto refused = [](const char* reason) {
        return LogLine{ANDROID_LOG_ERROR, "HostBinder",
                       std::string("setDefaultImpl() of 'test.ICounter' refused: ") + reason};
    };
    EXPECT_EQ(1u, LogCapture::instance().count(refused("null implementation")));
    EXPECT_EQ(1u, LogCapture::instance().count(refused("already set")));
}

}  // namespace panelmode::test
