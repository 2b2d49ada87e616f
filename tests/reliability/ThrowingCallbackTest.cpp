// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A host whose callback throws (throwing_host): the host binder layer catches what leaves the
// call, closes that one connection with a line that gives what() and goes on; the library holds
// nothing up on the way out (the count of forwarded reports, the arbiter's lock), so the
// arbiter's state is what the report made it, a later report is served, and SIGTERM still takes
// the host down through freeInstance() within the bound. Reports come from binder-service, one
// process each: one-way, as the reporting processes send them, and two-way, whose caller must
// not wait for a reply that never comes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <android/log.h>

#include <chrono>
#include <memory>
#include <string>

#include <panelmode/IPanelService.h>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "RoleProtocol.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

constexpr std::chrono::seconds kTimeout(30);

struct ThrowCase {
    const char* exception;  // the role's argument
    const char* what;       // its what()
};

void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << c.exception;
}

class ThrowingCallbackTest : public ::testing::TestWithParam<ThrowCase> {
protected:
    // Sends SET_VALUE(view, state) to the host from a binder-service process of its own, and
    // returns its output once it has exited (within the bound), with its pid.
    std::string report(int state, bool oneWay, int* exitCode, pid_t* pid) {
        std::vector<std::string> args = {"call"};
        if (oneWay) args.push_back("--oneway");
        for (const std::string& arg :
             {std::string(kPanelServiceName), std::string("1"), std::string("i32"),
              std::to_string(MSG_VIEW_VIDEO_STATE), std::string("i32"), std::to_string(state)}) {
            args.push_back(arg);
        }
        auto tool = ChildProcess::start(SERVICE_PATH, args);
        if (tool == nullptr) return "<not started>";
        *pid = tool->pid();
        *exitCode = tool->waitExitCode(kTimeout).value_or(-1000);
        tool->waitForEndOfOutput(kTimeout);
        return tool->output();
    }

    // The line of the host layer that closes the connection of the process `pid`.
    static std::string closedLine(pid_t pid, const ThrowCase& c) {
        return formatLogLine({ANDROID_LOG_ERROR, "HostBinder",
                              "closing connection from pid " + std::to_string(pid) + " uid " +
                                      std::to_string(geteuid()) + " to '" + kPanelServiceName +
                                      "': call 1 threw: " + c.what});
    }

    test::ScopedServiceDir mServiceDir;
};

TEST_P(ThrowingCallbackTest, ConnectionClosedAndHostStopsOnSigterm) {
    const ThrowCase& c = GetParam();
    auto host = ChildProcess::startRole("throwing_host", {c.exception});
    ASSERT_NE(nullptr, host);
    ASSERT_TRUE(host->waitForOutput(said(kReady), kTimeout)) << host->output();

    // One-way: the report turns the video on, and the callback throws.
    int exitCode = -1;
    pid_t sender = 0;
    std::string output = report(1, true, &exitCode, &sender);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_TRUE(host->waitForOutput(closedLine(sender, c) + "\n", kTimeout)) << host->output();

    // The state stayed on as the report left it, and nothing is held: the next report turns
    // it off and reaches the callback.
    output = report(0, true, &exitCode, &sender);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_TRUE(host->waitForOutput("CALLBACK 0\n", kTimeout)) << host->output();

    // Two-way: the caller gets an error at once instead of a reply.
    output = report(1, false, &exitCode, &sender);
    EXPECT_EQ(1, exitCode) << output;
    EXPECT_NE(std::string::npos, output.find("Result: status ")) << output;
    EXPECT_TRUE(host->waitForOutput(closedLine(sender, c) + "\n", kTimeout)) << host->output();

    ASSERT_TRUE(host->kill(SIGTERM));
    EXPECT_EQ(0, host->waitExitCode(kTimeout).value_or(-1000))
            << "the host did not stop on SIGTERM\n"
            << host->output();
    host->waitForEndOfOutput(kTimeout);
    EXPECT_EQ(1u, host->countOutput("FREED\n")) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Exceptions, ThrowingCallbackTest,
                         ::testing::Values(ThrowCase{"bad_alloc", "std::bad_alloc"},
                                           ThrowCase{"runtime_error",
                                                     "the host's callback failed"}),
                         [](const auto& info) { return std::string(info.param.exception); });

}  // namespace
}  // namespace panelmode::test
