// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Calls that reach a process while it exits: once exit() has begun, the process's static
// objects are being destroyed, so no incoming call may start any more. A two-way call is
// answered DEAD_OBJECT, a one-way call is dropped, and neither handler runs.

#define LOG_TAG "BinderTest"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "LogCapture.h"
#include "RoleIo.h"
#include "TestRoles.h"
#include "TestService.h"

namespace panelmode::test {
namespace {

using android::DEAD_OBJECT;
using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;

constexpr char kName[] = "exiting";

// Registered before the binder layer arms its own exit handler, so run after it: the process
// is then inside exit() with incoming calls barred, its binder threads still running. Says so
// and waits (bounded) for "finish" before exit() goes on.
void holdInsideExit() {
    say("INSIDE EXIT");
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (panelmode::test::readInputLine(&line) && line != "finish") {
        if (std::chrono::steady_clock::now() > deadline) break;
    }
}

// exiting_host NAME: registers a TestService as NAME, serves it on a started pool and says
// READY; "exit" calls exit(0), which stops inside (see holdInsideExit()) until "finish".
TEST_ROLE(exiting_host) {
    LogCapture::instance().mirrorTo(STDERR_FILENO);
    if (args.size() != 1) return 64;
    if (atexit(holdInsideExit) != 0) return 3;
    sp<TestService> service = new TestService();
    if (android::defaultServiceManager()->addService(String16(args[0].c_str()), service) !=
        NO_ERROR) {
        return 2;
    }
    android::ProcessState::self()->startThreadPool();
    say("READY");
    return commandLoop([&](const std::string& command) {
        if (command != "exit") return false;
        exit(0);
    });
}

struct Pipe {
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            readEnd = UniqueFd(fds[0]);
            writeEnd = UniqueFd(fds[1]);
        }
    }
    // What was written, once every write end is closed (waits for that, bounded).
    std::string drain() {
        writeEnd.reset();
        std::string text;
        for (;;) {
            pollfd readable{readEnd.get(), POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(kWait.count())) != 1) {
                return text + "<a write end stays open>";
            }
            char buffer[256];
            const ssize_t n = read(readEnd.get(), buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return text;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// WRITE_FDS("ran", one descriptor): the handler writes "ran 0" to the descriptor.
status_t callWriteFds(const sp<IBinder>& binder, int fd, uint32_t flags) {
    Parcel data;
    writeRequest(&data);
    data.writeString16(String16("ran"));
    data.writeInt32(1);
    data.writeFileDescriptor(fd);
    Parcel reply;
    return binder->transact(ITestService::WRITE_FDS, data, &reply, flags);
}

struct ExitCase {
    const char* name;
    uint32_t flags;
};

class ExitRefusalTest : public ::testing::TestWithParam<ExitCase> {};

// The call is made once the host is inside exit(): a two-way call fails with DEAD_OBJECT (a
// success would say that a call which never ran was done); a one-way call, followed by a
// two-way ping on the same connection (which runs after it), is dropped. In both, the handler
// never writes to the pipe, and the process then exits normally.
TEST_P(ExitRefusalTest, CallDuringExitIsRefusedAndItsHandlerNeverRuns) {
    auto host = ChildProcess::startRole("exiting_host", {kName});
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->waitForOutput("READY\n", kWait)) << host->output();
    sp<IBinder> binder = lookUp(kName);
    ASSERT_NE(binder, nullptr);
    {
        // Served before the exit, as a check of the call itself.
        Pipe before;
        ASSERT_EQ(callWriteFds(binder, before.writeEnd.get(), 0), NO_ERROR);
        ASSERT_EQ(before.drain(), "ran 0\n");
    }

    ASSERT_TRUE(host->writeLine("exit"));
    ASSERT_TRUE(host->waitForOutput("INSIDE EXIT\n", kWait)) << host->output();

    Pipe during;
    const status_t status = callWriteFds(binder, during.writeEnd.get(), GetParam().flags);
    if ((GetParam().flags & IBinder::FLAG_ONEWAY) != 0) {
        EXPECT_EQ(status, NO_ERROR) << "a one-way call is handed over without an answer";
        EXPECT_EQ(binder->pingBinder(), DEAD_OBJECT)
                << "a ping during exit was answered as if it had run";
    } else {
        EXPECT_EQ(status, DEAD_OBJECT) << "a call refused during exit was answered as done";
    }
    EXPECT_TRUE(binder->isBinderAlive()) << "the host went away before the test was done";
    EXPECT_EQ(during.drain(), "") << "a handler ran after exit() had begun";

    ASSERT_TRUE(host->writeLine("finish"));
    EXPECT_EQ(host->waitExitCode(kWait).value_or(-1000), 0) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Calls, ExitRefusalTest,
                         ::testing::Values(ExitCase{"TwoWay", 0},
                                           ExitCase{"OneWay", IBinder::FLAG_ONEWAY}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panelmode::test
