// Checks that descriptor and thread counts return to their starting values after 10000 calls
// through one proxy and after 500 short-lived proxies, and that the host's descriptor count grows
// by no more than 8. The fixture starts the host and makes one warm-up call first, so the
// baselines each test takes already include what the layer keeps for good.
#define LOG_TAG "BinderTest"

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "TempDir.h"

namespace binder_test {
namespace {

using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using panelmode::testing::ChildProcess;
using panelmode::testing::ScopedServiceDir;

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mHost = startServiceHost("svc");
        ASSERT_NE(mHost, nullptr);
        // The layer's threads and descriptors start with the first proxy.
        sp<IBinder> warmUp = lookUp("svc");
        ASSERT_NE(warmUp, nullptr);
        ASSERT_EQ(warmUp->pingBinder(), NO_ERROR);
    }

    // Open descriptors of the host.
    static int32_t hostFds(const sp<IBinder>& binder) {
        Parcel data;
        Parcel reply;
        writeRequest(&data);
        // A failed call gives -1, which the ASSERT_GT on hostFdsBefore rejects as a baseline.
        if (binder->transact(ITestService::FD_COUNT, data, &reply) != NO_ERROR) return -1;
        return reply.readInt32();
    }

    ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
};

TEST_F(ResourceTest, ManyCallsLeaveDescriptorsAndThreadsAsTheyWere) {
    sp<ITestService> service = ITestService::asInterface(lookUp("svc"));
    ASSERT_NE(service, nullptr);
    // Taken while `service` is held, so its socket counts both before and after the loop.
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
    // The proxy is a temporary that dies with this statement, so `fds` still describes a state
    // without a proxy.
    const int32_t hostFdsBefore = hostFds(lookUp("svc"));
    ASSERT_GT(hostFdsBefore, 0);

    for (int i = 0; i < 500; ++i) {
        sp<IBinder> proxy = lookUp("svc");
        ASSERT_NE(proxy, nullptr);
        ASSERT_EQ(proxy->pingBinder(), NO_ERROR) << i;
        // Exact in each round: had the previous proxy's socket stayed open, the second round would
        // count fds + 2.
        ASSERT_EQ(countOpenFds(), fds + 1) << "one socket per proxy";
    }
    EXPECT_EQ(countOpenFds(), fds) << "each proxy's socket closed with its last reference";
    EXPECT_EQ(countThreads(), threads);
    // The host closes its ends as it sees the connections end; a few may still be on their
    // way, hundreds would be a leak.
    EXPECT_LE(hostFds(lookUp("svc")), hostFdsBefore + 8);
}

}  // namespace
}  // namespace binder_test
