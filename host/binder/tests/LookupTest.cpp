// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>

#include <binder/IInterface.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestService.h"

namespace panelmode::test {
namespace {

using android::defaultServiceManager;
using android::IBinder;
using android::IInterface;
using android::interface_cast;
using android::NO_ERROR;
using android::sp;
using android::String16;

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    static android::status_t add(const std::string& name, const sp<IBinder>& binder) {
        return defaultServiceManager()->addService(String16(name.c_str()), binder);
    }
    // The pid of the process serving `binder`.
    static int32_t servingPid(const sp<IBinder>& binder) {
        sp<ITestService> service = interface_cast<ITestService>(binder);
        int32_t pid = -1;
        if (service == nullptr || service->getPid(&pid) != NO_ERROR) return -1;
        return pid;
    }

    ScopedServiceDir mServiceDir;
};

TEST_F(LookupTest, SameProcessGetsTheLocalObject) {
    sp<TestService> service = new TestService();
    ASSERT_EQ(add("local", service), NO_ERROR);

    sp<IBinder> found = lookUp("local");
    ASSERT_EQ(found.get(), static_cast<IBinder*>(service.get()));
    EXPECT_EQ(found->localBinder(), service.get());
    EXPECT_EQ(found->remoteBinder(), nullptr);
    // The interface is the object itself, so calls are direct, on the calling thread.
    sp<ITestService> iface = interface_cast<ITestService>(found);
    EXPECT_EQ(iface.get(), static_cast<ITestService*>(service.get()));
    int32_t pid = 0;
    ASSERT_EQ(iface->getPid(&pid), NO_ERROR);
    EXPECT_EQ(service->lastCaller(), std::make_pair(getpid(), getuid()));
}

TEST_F(LookupTest, OtherProcessGetsAProxy) {
    auto host = startServiceHost("remote");
    ASSERT_NE(host, nullptr);

    sp<IBinder> binder = lookUp("remote");
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(binder->localBinder(), nullptr);
    EXPECT_NE(binder->remoteBinder(), nullptr);
    EXPECT_TRUE(binder->isBinderAlive());
    EXPECT_EQ(binder->pingBinder(), NO_ERROR);
    EXPECT_EQ(binder->getInterfaceDescriptor(), ITestService::descriptor);

    sp<ITestService> service = interface_cast<ITestService>(binder);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(IInterface::asBinder(service), binder);
    EXPECT_EQ(servingPid(binder), host->pid());
    EXPECT_EQ(lookUp("remote"), binder) << "a live service looked up again gives the same proxy";
}

TEST_F(LookupTest, AbsentNamesAndNamesOfDeadProcessesAreNotFound) {
    EXPECT_EQ(lookUp("never-registered"), nullptr);

    auto host = startServiceHost("short-lived");
    ASSERT_NE(host, nullptr);
    killAndReap(*host);
    struct stat st;
    ASSERT_EQ(stat((mServiceDir.path() + "/short-lived").c_str(), &st), 0)
            << "the dead process's socket is still there";
    EXPECT_EQ(lookUp("short-lived"), nullptr);
}

TEST_F(LookupTest, RegisteringAgainInThisProcessReplacesTheObject) {
    sp<TestService> first = new TestService();
    sp<TestService> second = new TestService();
    ASSERT_EQ(add("twice", first), NO_ERROR);
    ASSERT_EQ(add("twice", second), NO_ERROR);
    EXPECT_EQ(lookUp("twice").get(), static_cast<IBinder*>(second.get()));
}

// A registration replaced by this process closes the old listening socket, and with it the
// layer's reference to the old object: a process that registers one name again and again
// keeps the descriptors and objects of one registration.
TEST_F(LookupTest, RegisteringAgainReleasesTheOldSocketAndObject) {
    ASSERT_EQ(add("again", new TestService()), NO_ERROR);
    const size_t fds = countOpenFds();

    for (int i = 0; i < 20; ++i) {
        android::wp<TestService> previous;
        {
            sp<TestService> current = new TestService();
            previous = current;
            ASSERT_EQ(add("again", current), NO_ERROR) << i;
        }
        ASSERT_NE(previous.promote(), nullptr) << "the registration holds the object, " << i;
        ASSERT_EQ(add("again", new TestService()), NO_ERROR) << i;
        EXPECT_EQ(previous.promote(), nullptr) << "the replaced object is released, " << i;
    }
    EXPECT_EQ(countOpenFds(), fds) << "one listening socket, whatever the registrations";
    sp<IBinder> found = lookUp("again");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pingBinder(), NO_ERROR);
}

TEST_F(LookupTest, RegistrationsOfOtherProcessesReplaceLiveAndDeadOnes) {
    // Over this process's own registration.
    ASSERT_EQ(add("contested", new TestService()), NO_ERROR);
    auto second = startServiceHost("contested");
    ASSERT_NE(second, nullptr);
    sp<IBinder> toSecond = lookUp("contested");
    ASSERT_NE(toSecond, nullptr);
    EXPECT_EQ(toSecond->localBinder(), nullptr);
    EXPECT_EQ(servingPid(toSecond), second->pid());

    // Over another live process: new lookups reach the new process, the old proxy the old one.
    auto third = startServiceHost("contested");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(servingPid(lookUp("contested")), third->pid());
    EXPECT_EQ(servingPid(toSecond), second->pid());
    // The second process gives the name up once it sees the third alive on it; had it not seen
    // that before the third died, it would take the name back.
    ASSERT_TRUE(second->waitForOutput(
            "LOG 5 HostBinder: service 'contested' was registered "
            "again by pid " +
                    std::to_string(third->pid()) + "; this process no longer serves it\n",
            kWait))
            << second->output();

    // Over a process that is gone.
    killAndReap(*third);
    EXPECT_EQ(lookUp("contested"), nullptr);
    auto fourth = startServiceHost("contested");
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(servingPid(lookUp("contested")), fourth->pid());
}

// Processes registering a name hold the service directory's lock while they rename their
// socket into place. A process taking back its name (here: its socket was removed) checks and
// renames under the same lock, so that it never lands over a registration made meanwhile.
TEST_F(LookupTest, NameIsTakenBackOnlyWhileNoRegistrationIsUnderWay) {
    auto host = startServiceHost("kept");
    ASSERT_NE(host, nullptr);
    const std::string path = mServiceDir.path() + "/kept";
    android::base::unique_fd lock(
            open((mServiceDir.path() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock.ok()) << strerror(errno);
    ASSERT_EQ(flock(lock.get(), LOCK_EX), 0) << strerror(errno);
    ASSERT_EQ(unlink(path.c_str()), 0) << strerror(errno);

    // The host looks at its name twice a second; while the lock is held it leaves it alone.
    std::this_thread::sleep_for(1200ms);
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "a name was taken back during a registration";

    lock.reset();
    sp<IBinder> found;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while ((found = lookUp("kept")) == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(found, nullptr) << "the name was not taken back once the lock was free";
    EXPECT_EQ(servingPid(found), host->pid());
}

TEST_F(LookupTest, GetServiceWaitsForAServiceThatAppears) {
    auto host = ChildProcess::startRole("service_host", {"late", "wait"});
    ASSERT_NE(host, nullptr);
    // The host registers only once getService() has started waiting.
    std::thread releaser([&] {
        const LogLine waiting{ANDROID_LOG_INFO, "HostBinder", "waiting for service 'late'"};
        if (LogCapture::instance().waitFor(waiting, kWait)) host->writeLine("go");
    });
    sp<IBinder> binder = defaultServiceManager()->getService(String16("late"));
    releaser.join();
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(servingPid(binder), host->pid());
}

TEST_F(LookupTest, ListServicesNamesLiveServicesInOrder) {
    ASSERT_EQ(add("local-a", new TestService()), NO_ERROR);
    auto live = startServiceHost("remote-b");
    ASSERT_NE(live, nullptr);
    auto dead = startServiceHost("dead-c");
    ASSERT_NE(dead, nullptr);
    killAndReap(*dead);

    std::vector<std::string> names;
    for (const String16& name : defaultServiceManager()->listServices()) {
        names.emplace_back(android::String8(name).string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"local-a", "remote-b"}));
}

}  // namespace
}  // namespace panelmode::test
