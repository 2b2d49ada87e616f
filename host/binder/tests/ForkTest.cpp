// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The layer after fork(): as the platform's libbinder, it refuses to be used in a process forked
// (without exec) from one that used it, and its exit handlers do nothing there. Each case runs
// in a role process of its own, which forks on purpose; the test program itself never forks.

#define LOG_TAG "BinderTest"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ForkWithoutExec.h"
#include "ITestService.h"
#include "RoleIo.h"
#include "TempDir.h"
#include "TestRoles.h"
#include "TestService.h"

namespace panelmode::test {
namespace {

using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::String16;

constexpr char kPlatformMessage[] = "libbinder ProcessState can not be used after fork";
constexpr char kExitWaitLine[] = "incoming calls still running";

void useProcessStateInChild() {
    android::ProcessState::self();
}

void exitInChild() {
    exit(0);
}

// fork_user USE: makes one use of the layer (none, process_state, service_manager,
// thread_state), says READY, then takes commands:
//   fork-use   forks; the child calls ProcessState::self()
//   fork-exit  forks; the child calls exit(0) at once
// each answered with "CHILD <outcome>" (forkAndWait()). Log lines go to standard error through
// liblog's own logger, which takes no lock that the parent's threads may hold at the fork.
TEST_ROLE(fork_user) {
    if (args.size() != 1) return 64;
    const std::string& use = args[0];
    if (use == "process_state") {
        android::ProcessState::self();
    } else if (use == "service_manager") {
        android::defaultServiceManager()->checkService(String16("absent"));
    } else if (use == "thread_state") {
        android::IPCThreadState::self()->getCallingPid();
    } else if (use != "none") {
        return 64;
    }
    say("READY");
    return commandLoop([](const std::string& command) {
        if (command == "fork-use") {
            say("CHILD " + forkAndWait(useProcessStateInChild, kWait));
        } else if (command == "fork-exit") {
            say("CHILD " + forkAndWait(exitInChild, kWait));
        } else {
            return false;
        }
        return true;
    });
}

// fork_server NAME: serves a TestService as NAME on a started pool and says READY; "fork-exit"
// forks a child that calls exit(0) at once, answered as fork_user's.
TEST_ROLE(fork_server) {
    if (args.size() != 1) return 64;
    sp<TestService> service = new TestService();
    if (android::defaultServiceManager()->addService(String16(args[0].c_str()), service) !=
        NO_ERROR) {
        return 2;
    }
    android::ProcessState::self()->startThreadPool();
    say("READY");
    return commandLoop([&](const std::string& command) {
        if (command == "fork-exit") {
            say("CHILD " + forkAndWait(exitInChild, kWait));
        } else if (command == "held") {
            say(service->waitForHold(kWait) ? "HELD" : "NOT HELD");
        } else if (command == "release") {
            service->releaseHolds();
        } else {
            return false;
        }
        return true;
    });
}

std::string childLine(const std::string& outcome) {
    return "CHILD " + outcome + "\n";
}

std::string sigabrt() {
    return "SIGNALED " + std::to_string(SIGABRT);
}

struct UseCase {
    const char* use;
    bool refusedInChild;
};

class ForkTest : public ::testing::TestWithParam<UseCase> {
protected:
    std::unique_ptr<ChildProcess> startUser(const std::string& use) {
        auto user = ChildProcess::startRole("fork_user", {use}, forkingRoleEnvironment());
        EXPECT_NE(user, nullptr);
        if (user != nullptr) {
            EXPECT_TRUE(user->waitForOutput("READY\n", kWait)) << user->output();
        }
        return user;
    }

    // Runs `command` in `user` and returns the child's outcome line.
    static std::string forkChild(ChildProcess& user, const std::string& command) {
        EXPECT_TRUE(user.writeLine(command));
        std::string line;
        while (user.readLine(&line, kWait)) {
            if (line.rfind("CHILD ", 0) == 0) return line.substr(6);
        }
        return "<no outcome in: " + user.output() + ">";
    }

    ScopedServiceDir mServiceDir;
};

// A child of a process that used the layer, in any way, is ended by its first
// ProcessState::self() with the platform's message; a child of a process that never used it
// may use it.
TEST_P(ForkTest, ProcessStateInChildIsRefusedOnlyAfterUse) {
    auto user = startUser(GetParam().use);
    ASSERT_NE(user, nullptr);
    const std::string outcome = forkChild(*user, "fork-use");
    if (GetParam().refusedInChild) {
        EXPECT_EQ(outcome, sigabrt()) << user->output();
        EXPECT_NE(user->output().find(kPlatformMessage), std::string::npos) << user->output();
    } else {
        EXPECT_EQ(outcome, "EXITED 0") << user->output();
        EXPECT_EQ(user->output().find(kPlatformMessage), std::string::npos) << user->output();
    }
    // The parent itself goes on using the layer.
    const std::string second = forkChild(*user, "fork-exit");
    EXPECT_EQ(second, "EXITED 0") << user->output();
    EXPECT_EQ(user->stop(kWait), 0) << user->output();
}

INSTANTIATE_TEST_SUITE_P(Uses, ForkTest,
                         ::testing::Values(UseCase{"none", false}, UseCase{"process_state", true},
                                           UseCase{"service_manager", true},
                                           UseCase{"thread_state", true}),
                         [](const auto& info) { return std::string(info.param.use); });

// A child forked while one of the server's binder threads runs a call exits at once: the exit
// handler does not wait for a call that runs in the parent only (it would wait, then log that
// calls were still running).
TEST(ForkExitTest, ChildOfServerWithRunningCallExitsWithoutWaiting) {
    ScopedServiceDir serviceDir;
    auto server = ChildProcess::startRole("fork_server", {"forking"}, forkingRoleEnvironment());
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->waitForOutput("READY\n", kWait)) << server->output();
    sp<IBinder> binder = lookUp("forking");
    ASSERT_NE(binder, nullptr);
    Parcel data;
    writeRequest(&data);
    Parcel reply;
    ASSERT_EQ(binder->transact(ITestService::HOLD, data, &reply, IBinder::FLAG_ONEWAY), NO_ERROR);
    ASSERT_TRUE(server->writeLine("held"));
    ASSERT_TRUE(server->waitForOutput("HELD\n", kWait)) << server->output();

    ASSERT_TRUE(server->writeLine("fork-exit"));
    ASSERT_TRUE(server->waitForOutput("CHILD ", kWait)) << server->output();
    EXPECT_TRUE(server->waitForOutput(childLine("EXITED 0"), kWait)) << server->output();
    EXPECT_EQ(server->output().find(kExitWaitLine), std::string::npos) << server->output();

    ASSERT_TRUE(server->writeLine("release"));
    EXPECT_EQ(binder->pingBinder(), NO_ERROR) << "the parent stopped serving after the fork";
}

}  // namespace
}  // namespace panelmode::test
