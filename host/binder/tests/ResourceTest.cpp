// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mHost = startServiceHost("svc");
        ASSERT_NE(mHost, nullptr);
        // The layer's threads and descriptors start with the first proxy.
        sp<IBinder> warmUp = lookUp("svc");
        ASSERT_NE(warmUp, nullptr);
        ASSERT_EQ(warmUp->pingBinder(), NO_ERROR);
        // With the only connection the host has ever had still open, nothing of the host is
        // on its way out: this is its count with one client, exactly.
        mHostFdsWithOneClient = hostFds(warmUp);
        ASSERT_GT(mHostFdsWithOneClient, 0);
    }

    // Open descriptors of the host.
    static int32_t hostFds(const sp<IBinder>& binder) {
        Parcel data;
        Parcel reply;
        writeRequest(&data);
        if (binder->transact(ITestService::FD_COUNT, data, &reply) != NO_ERROR) return -1;
        return reply.readInt32();
    }

    // The host closes its ends of ended connections as it notices them, on its own threads.
    // Asks, through one new connection at a time, until its count is `expected` or the bound
    // expires; gives the last count.
    static int32_t hostFdsOnceSettled(int32_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        int32_t count = hostFds(lookUp("svc"));
        while (count != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            count = hostFds(lookUp("svc"));
        }
        return count;
    }

    ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
    int32_t mHostFdsWithOneClient = -1;
};

TEST_F(ResourceTest, ManyCallsLeaveDescriptorsAndThreadsAsTheyWere) {
    sp<ITestService> service = ITestService::asInterface(lookUp("svc"));
    ASSERT_NE(service, nullptr);
    const size_t fds = countOpenFds();
    const size_t threads = countThreads();

    for (int i = 0; i < 10000; ++i) {
        int32_t value = 0;
        android::String16 text;
        ASSERT_EQ(service->echo(i, android::String16("x"), &value, &text), NO_ERROR) << i;
        ASSERT_EQ(value, i + 1);
    }
    EXPECT_EQ(countOpenFds(), fds);
    EXPECT_EQ(countThreads(), threads);
}

TEST_F(ResourceTest, ManyProxiesLeaveDescriptorsAndThreadsAsTheyWere) {
    const size_t fds = countOpenFds();
    const size_t threads = countThreads();

    for (int i = 0; i < 500; ++i) {
        sp<IBinder> proxy = lookUp("svc");
        ASSERT_NE(proxy, nullptr);
        ASSERT_EQ(proxy->pingBinder(), NO_ERROR) << i;
        ASSERT_EQ(countOpenFds(), fds + 1) << "one socket per proxy";
    }
    EXPECT_EQ(countOpenFds(), fds) << "each proxy's socket closed with its last reference";
    EXPECT_EQ(countThreads(), threads);
    EXPECT_EQ(hostFdsOnceSettled(mHostFdsWithOneClient), mHostFdsWithOneClient)
            << "the host closed its end of every connection that ended";
}

}  // namespace
}  // namespace panelmode::test
