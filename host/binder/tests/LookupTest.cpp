// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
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

// What happens to the entries of one directory, in the order it happens, from inotify: the
// service directory's socket renames and its lock file's opens and closes, by any process.
class DirectoryEvents {
public:
    struct Event {
        uint32_t mask;
        std::string name;
    };

    explicit DirectoryEvents(const std::string& directory)
        : mFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (mFd.ok() && inotify_add_watch(mFd.get(), directory.c_str(),
                                          IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            mFd.reset();
        }
    }
    bool ok() const { return mFd.ok(); }

    // Waits (bounded) until an event `mask` of `name` comes; false on timeout.
    bool waitFor(uint32_t mask, const std::string& name) {
        return waitUntil([&] {
            for (const Event& event : mEvents) {
                if ((event.mask & mask) != 0 && event.name == name) return true;
            }
            return false;
        });
    }
    // The events so far, each written "<what> <name>": what is OPEN, CLOSE or RENAME.
    std::vector<std::string> seen() const {
        std::vector<std::string> lines;
        for (const Event& event : mEvents) {
            const char* what = (event.mask & IN_OPEN)          ? "OPEN"
                               : (event.mask & IN_CLOSE_WRITE) ? "CLOSE"
                                                               : "RENAME";
            lines.push_back(std::string(what) + " " + event.name);
        }
        return lines;
    }

private:
    bool waitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{mFd.get(), POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left.count()));
            alignas(inotify_event) char buffer[4096];
            ssize_t length;
            while ((length = read(mFd.get(), buffer, sizeof(buffer))) > 0) {
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->len == 0) continue;  // the directory itself
                    mEvents.push_back(
                            Event{event->mask,
                                  std::string(event->name, strnlen(event->name, event->len))});
                }
            }
        }
        return true;
    }

    android::base::unique_fd mFd;
    std::vector<Event> mEvents;
};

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

    // When the newest holder dies, the name is gone: no process that had it before takes it
    // back, not even the one still alive.
    killAndReap(*third);
    EXPECT_EQ(lookUp("contested"), nullptr);
    EXPECT_EQ(second->countOutput("LOG 5 "), 0u) << second->output();

    // Over a process that is gone.
    auto fourth = startServiceHost("contested");
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(servingPid(lookUp("contested")), fourth->pid());
}

// A name whose socket file was removed (a /tmp cleaner, a mistake) is gone until a process
// registers it again: the process that had it does not make it again; a host started again
// does.
TEST_F(LookupTest, RemovedSocketLeavesTheNameToTheNextRegistration) {
    auto host = startServiceHost("kept");
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(unlink((mServiceDir.path() + "/kept").c_str()), 0) << strerror(errno);
    EXPECT_EQ(lookUp("kept"), nullptr);

    auto restarted = startServiceHost("kept");
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(servingPid(lookUp("kept")), restarted->pid());
    EXPECT_EQ(host->countOutput("LOG 5 "), 0u) << host->output();
}

// A registration renames its socket into place and takes no lock of the directory: a ".lock"
// file held by another process (an older build of the layer) does not hold it up.
TEST_F(LookupTest, RegistrationTakesNoDirectoryLock) {
    android::base::unique_fd lock(
            open((mServiceDir.path() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock.ok()) << strerror(errno);
    ASSERT_EQ(flock(lock.get(), LOCK_EX), 0) << strerror(errno);
    DirectoryEvents events(mServiceDir.path());
    ASSERT_TRUE(events.ok()) << strerror(errno);

    auto host = startServiceHost("unlocked");
    ASSERT_NE(host, nullptr);

    ASSERT_TRUE(events.waitFor(IN_MOVED_TO, "unlocked"));
    EXPECT_EQ(events.seen(), (std::vector<std::string>{"RENAME unlocked"}));
    EXPECT_EQ(host->countOutput("LOG 5 "), 0u) << host->output();
}

// Whoever replaced a process keeps the name, whether it can be reached (a live process whose
// backlog is full cannot) or has died since: the replaced process gives the name up for good.
TEST_F(LookupTest, ReplacedProcessLeavesTheNameToWhoeverHasIt) {
    auto host = startServiceHost("held");
    ASSERT_NE(host, nullptr);
    const std::string path = mServiceDir.path() + "/held";

    // The newer holder: a socket of this process that never accepts, with a backlog of none.
    const std::string temporary = mServiceDir.path() + "/.newer";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(temporary.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, temporary.c_str(), temporary.size());
    android::base::unique_fd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.ok()) << strerror(errno);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << strerror(errno);
    ASSERT_EQ(listen(listener.get(), 0), 0) << strerror(errno);
    std::vector<android::base::unique_fd> waiting;
    for (;;) {
        android::base::unique_fd fd(
                socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ASSERT_TRUE(fd.ok()) << strerror(errno);
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ASSERT_EQ(errno, EAGAIN) << strerror(errno);
            break;
        }
        waiting.push_back(std::move(fd));
        ASSERT_LT(waiting.size(), 64u) << "the backlog never filled";
    }
    struct stat newer;
    ASSERT_EQ(lstat(temporary.c_str(), &newer), 0) << strerror(errno);
    ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0) << strerror(errno);

    // The name no longer leads to the host, and stays with the socket that cannot be reached.
    EXPECT_EQ(lookUp("held"), nullptr);
    struct stat now;
    ASSERT_EQ(lstat(path.c_str(), &now), 0) << strerror(errno);
    EXPECT_TRUE(now.st_dev == newer.st_dev && now.st_ino == newer.st_ino)
            << "the name was taken from a live holder";

    // The newer holder dies: its socket refuses connections, and the name is not found.
    listener.reset();
    waiting.clear();
    EXPECT_EQ(lookUp("held"), nullptr);
    ASSERT_EQ(lstat(path.c_str(), &now), 0) << strerror(errno);
    EXPECT_TRUE(now.st_dev == newer.st_dev && now.st_ino == newer.st_ino)
            << "the name was taken back from a dead holder";
    EXPECT_EQ(host->countOutput("LOG 5 "), 0u) << host->output();
}

// A ".lock" in the service directory is nothing to the layer, even as a link to a file
// elsewhere: registration neither follows nor makes it.
TEST_F(LookupTest, LockFileThatIsALinkIsNotFollowed) {
    TempDir elsewhere;
    ASSERT_FALSE(elsewhere.path().empty());
    const std::string target = elsewhere.path() + "/target";
    ASSERT_EQ(symlink(target.c_str(), (mServiceDir.path() + "/.lock").c_str()), 0)
            << strerror(errno);

    sp<TestService> service = new TestService();
    ASSERT_EQ(add("linked", service), NO_ERROR);

    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link was followed";
    EXPECT_EQ(lookUp("linked").get(), static_cast<IBinder*>(service.get()));
    for (const LogLine& line : LogCapture::instance().linesWithTag("HostBinder")) {
        EXPECT_LT(line.priority, ANDROID_LOG_WARN) << line;
    }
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
