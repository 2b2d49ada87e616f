// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// registerForNotifications(): a process is told when a service is registered, by another
// process or by itself, on a thread of the layer.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>

#include <binder/IBinder.h>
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

using android::BAD_VALUE;
using android::defaultServiceManager;
using android::IBinder;
using android::IServiceManager;
using android::NO_ERROR;
using android::sp;
using android::String16;

// Records every call it gets: the name, the binder, and the thread it came on.
class RecordingCallback : public IServiceManager::LocalRegistrationCallback {
public:
    struct Call {
        std::string name;
        sp<IBinder> binder;
        std::string thread;
    };

    void onServiceRegistration(const String16& instance, const sp<IBinder>& binder) override {
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof(thread));
        Call call{android::String8(instance).c_str(), binder, thread};
        if (mOnCall) mOnCall(call);
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.push_back(std::move(call));
        mChanged.notify_all();
    }

    // Waits until `count` calls came; false on timeout.
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kWait, [&] { return mCalls.size() >= count; });
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }

    // Runs inside each call, before it is recorded.
    std::function<void(const Call&)> mOnCall;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Call> mCalls;  // guarded by mLock
};

int32_t servingPid(const sp<IBinder>& binder) {
    sp<ITestService> service = ITestService::asInterface(binder);
    int32_t pid = -1;
    if (service == nullptr || service->getPid(&pid) != NO_ERROR) return -1;
    return pid;
}

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    static android::status_t watch(const std::string& name, const sp<RecordingCallback>& cb) {
        return defaultServiceManager()->registerForNotifications(String16(name.c_str()), cb);
    }
    static android::status_t unwatch(const std::string& name, const sp<RecordingCallback>& cb) {
        return defaultServiceManager()->unregisterForNotifications(String16(name.c_str()), cb);
    }

    ScopedServiceDir mServiceDir;
};

TEST_F(NotificationTest, EachNewHostIsToldOnTheCallbackThread) {
    sp<RecordingCallback> callback = new RecordingCallback();
    ASSERT_EQ(watch("svc", callback), NO_ERROR);

    auto first = startServiceHost("svc");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(callback->waitForCalls(1));
    killAndReap(*first);
    auto second = startServiceHost("svc");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(callback->waitForCalls(2));

    const auto calls = callback->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "svc");
    EXPECT_EQ(calls[1].name, "svc");
    EXPECT_NE(calls[0].binder.get(), calls[1].binder.get());
    EXPECT_EQ(servingPid(calls[1].binder), second->pid()) << "the binder of the new host";
    for (const auto& call : calls) {
        EXPECT_EQ(call.thread, "binder:callback") << "never the I/O thread, never the caller's";
    }
}

TEST_F(NotificationTest, ServiceRegisteredAlreadyIsToldOnce) {
    auto host = startServiceHost("svc");
    ASSERT_NE(host, nullptr);
    sp<RecordingCallback> callback = new RecordingCallback();
    sp<RecordingCallback> later = new RecordingCallback();

    ASSERT_EQ(watch("svc", callback), NO_ERROR);
    ASSERT_TRUE(callback->waitForCalls(1));
    // Work of the callback thread runs in order: once the second registration's call came,
    // nothing more is on its way for the first.
    ASSERT_EQ(watch("svc", later), NO_ERROR);
    ASSERT_TRUE(later->waitForCalls(1));

    ASSERT_EQ(callback->calls().size(), 1u);
    EXPECT_EQ(servingPid(callback->calls()[0].binder), host->pid());
}

TEST_F(NotificationTest, UnregisteredCallbackIsNotCalledAgain) {
    sp<RecordingCallback> removed = new RecordingCallback();
    sp<RecordingCallback> kept = new RecordingCallback();
    ASSERT_EQ(watch("svc", removed), NO_ERROR);
    ASSERT_EQ(watch("svc", kept), NO_ERROR);
    ASSERT_EQ(unwatch("svc", removed), NO_ERROR);

    auto host = startServiceHost("svc");
    ASSERT_NE(host, nullptr);
    // The callbacks of one registration are called in the order they were registered.
    ASSERT_TRUE(kept->waitForCalls(1));
    EXPECT_TRUE(removed->calls().empty());
}

// One registration calls its callbacks one after the other; a callback unregistered by an earlier
// one of the same registration (so after the lookup began) is not called.
TEST_F(NotificationTest, CallbackUnregisteredDuringANotificationIsNotCalled) {
    sp<RecordingCallback> first = new RecordingCallback();
    sp<RecordingCallback> second = new RecordingCallback();
    sp<RecordingCallback> third = new RecordingCallback();
    std::vector<android::status_t> statuses;
    first->mOnCall = [&](const RecordingCallback::Call& call) {
        statuses.push_back(unwatch(call.name, second));
    };
    ASSERT_EQ(watch("svc", first), NO_ERROR);
    ASSERT_EQ(watch("svc", second), NO_ERROR);
    ASSERT_EQ(watch("svc", third), NO_ERROR);
    // Each registration looks once for the service at once, on the callback thread, in order:
    // once a marker registered last has been told, those first looks are over (the host was
    // not there yet), and only the host's registration is left to tell.
    ASSERT_EQ(defaultServiceManager()->addService(String16("marker"), new TestService()), NO_ERROR);
    sp<RecordingCallback> marker = new RecordingCallback();
    ASSERT_EQ(watch("marker", marker), NO_ERROR);
    ASSERT_TRUE(marker->waitForCalls(1));

    auto host = startServiceHost("svc");
    ASSERT_NE(host, nullptr);
    // The third comes after the second in the same notification: once it is called, the second
    // has been passed over or called.
    ASSERT_TRUE(third->waitForCalls(1));
    ASSERT_TRUE(first->waitForCalls(1));

    EXPECT_EQ(statuses, (std::vector<android::status_t>{NO_ERROR}));
    EXPECT_TRUE(second->calls().empty()) << "called after it was unregistered";
    first->mOnCall = nullptr;
}

TEST_F(NotificationTest, RegistrationInThisProcessGivesTheLocalObject) {
    sp<RecordingCallback> callback = new RecordingCallback();
    ASSERT_EQ(watch("local", callback), NO_ERROR);
    sp<TestService> service = new TestService();

    ASSERT_EQ(defaultServiceManager()->addService(String16("local"), service), NO_ERROR);

    ASSERT_TRUE(callback->waitForCalls(1));
    EXPECT_EQ(callback->calls()[0].binder.get(), static_cast<IBinder*>(service.get()));
}

// The host's socket file is removed, and a host started again registers the name: that is a
// registration like any other.
TEST_F(NotificationTest, SocketMadeAgainIsToldAgain) {
    auto host = startServiceHost("svc");
    ASSERT_NE(host, nullptr);
    sp<RecordingCallback> callback = new RecordingCallback();
    ASSERT_EQ(watch("svc", callback), NO_ERROR);
    ASSERT_TRUE(callback->waitForCalls(1));

    ASSERT_EQ(unlink((mServiceDir.path() + "/svc").c_str()), 0);
    auto restarted = startServiceHost("svc");
    ASSERT_NE(restarted, nullptr);

    ASSERT_TRUE(callback->waitForCalls(2)) << restarted->output();
    EXPECT_EQ(servingPid(callback->calls()[1].binder), restarted->pid());
}

// What may happen to the service directory while a process waits for a registration: the
// watch follows the path to whatever directory has it, and what was registered meanwhile is told.
struct DirectoryCase {
    const char* name;
    // Does it to `dir`, with `aside` a free path beside it; what must stay open goes in `held`.
    bool (*change)(const std::string& dir, const std::string& aside,
                   android::base::unique_fd* held);
};

void PrintTo(const DirectoryCase& directoryCase, std::ostream* os) {
    *os << directoryCase.name;
}

bool removeAndMakeAgain(const std::string& dir, const std::string&, android::base::unique_fd*) {
    return rmdir(dir.c_str()) == 0 && mkdir(dir.c_str(), 0700) == 0;
}
// The removed directory stays open (as for a process that has it as its current directory):
// the kernel tells its watch nothing of the removal until it is let go.
bool removeWhileHeldAndMakeAgain(const std::string& dir, const std::string& aside,
                                 android::base::unique_fd* held) {
    held->reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return held->ok() && removeAndMakeAgain(dir, aside, held);
}
// The old directory lives on elsewhere: its watch is told it moved, and nothing more.
bool renameAwayAndMakeAgain(const std::string& dir, const std::string& aside,
                            android::base::unique_fd*) {
    return rename(dir.c_str(), aside.c_str()) == 0 && mkdir(dir.c_str(), 0700) == 0;
}
bool replaceWithAnother(const std::string& dir, const std::string& aside,
                        android::base::unique_fd*) {
    return mkdir(aside.c_str(), 0700) == 0 && rename(aside.c_str(), dir.c_str()) == 0;
}

class DirectoryChangeTest : public NotificationTest,
                            public ::testing::WithParamInterface<DirectoryCase> {
protected:
    void TearDown() override { rmdir(aside().c_str()); }
    std::string aside() const { return mServiceDir.path() + ".aside"; }
};

TEST_P(DirectoryChangeTest, NextHostIsTold) {
    sp<RecordingCallback> callback = new RecordingCallback();
    ASSERT_EQ(watch("svc", callback), NO_ERROR);

    android::base::unique_fd held;
    ASSERT_TRUE(GetParam().change(mServiceDir.path(), aside(), &held)) << strerror(errno);
    auto host = startServiceHost("svc");
    ASSERT_NE(host, nullptr);

    ASSERT_TRUE(callback->waitForCalls(1)) << host->output();
    EXPECT_EQ(servingPid(callback->calls()[0].binder), host->pid());
}

INSTANTIATE_TEST_SUITE_P(
        Directory, DirectoryChangeTest,
        ::testing::Values(DirectoryCase{"RemovedAndMadeAgain", removeAndMakeAgain},
                          DirectoryCase{"RemovedWhileHeldAndMadeAgain",
                                        removeWhileHeldAndMakeAgain},
                          DirectoryCase{"RenamedAwayAndMadeAgain", renameAwayAndMakeAgain},
                          DirectoryCase{"ReplacedByAnother", replaceWithAnother}),
        [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

// The call comes with no lock of the layer held: the callback may use the service manager,
// unregister itself among them.
TEST_F(NotificationTest, CallbackMayLookUpAndUnregister) {
    sp<RecordingCallback> callback = new RecordingCallback();
    std::vector<android::status_t> statuses;
    callback->mOnCall = [&](const RecordingCallback::Call& call) {
        statuses.push_back(lookUp(call.name) != nullptr ? NO_ERROR : android::NAME_NOT_FOUND);
        statuses.push_back(unwatch(call.name, callback));
    };
    ASSERT_EQ(watch("svc", callback), NO_ERROR);

    auto host = startServiceHost("svc");
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(callback->waitForCalls(1));

    EXPECT_EQ(statuses, (std::vector<android::status_t>{NO_ERROR, NO_ERROR}));
    callback->mOnCall = nullptr;
}

TEST_F(NotificationTest, BadRequestsAreRefused) {
    sp<RecordingCallback> callback = new RecordingCallback();

    EXPECT_EQ(defaultServiceManager()->registerForNotifications(String16("svc"), nullptr),
              BAD_VALUE);
    EXPECT_EQ(watch("../x", callback), BAD_VALUE);
    EXPECT_EQ(unwatch("svc", callback), BAD_VALUE) << "nothing was registered";

    EXPECT_EQ(LogCapture::instance().count({ANDROID_LOG_ERROR, "HostBinder",
                                            "cannot watch service 'svc': the callback is null"}),
              1u);
    EXPECT_EQ(LogCapture::instance().count(
                      {ANDROID_LOG_ERROR, "HostBinder",
                       "no notification of service 'svc' was asked for with this callback"}),
              1u);
}

}  // namespace
}  // namespace panelmode::test
