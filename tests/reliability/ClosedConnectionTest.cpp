// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A living host that closes a reporter's connection (its callback throws on "video on", and the
// host binder layer closes the connection of the call that threw): this process reports
// through the library, and the host hears what became of it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <android/log.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelNotify.h>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "PanelLog.h"
#include "RoleProtocol.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

constexpr std::chrono::seconds kTimeout(20);

class ClosedConnectionTest : public ::testing::Test {
protected:
    void startHost(const std::string& role, const std::vector<std::string>& args) {
        mHost = ChildProcess::startRole(role, args);
        ASSERT_NE(nullptr, mHost);
        ASSERT_TRUE(mHost->waitForOutput(said(kReady), kTimeout)) << mHost->output();
    }

    // The line of the host layer that closes this process's connection, as the host prints it.
    static std::string closedLine(const std::string& what) {
        return formatLogLine({ANDROID_LOG_ERROR, "HostBinder",
                              "closing connection from pid " + std::to_string(getpid()) + " uid " +
                                      std::to_string(geteuid()) + " to '" + kPanelServiceName +
                                      "': call 1 threw: " + what}) +
               "\n";
    }

    ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
};

// "view 1" and "view 0" are both handed to the transport; the host runs the first, its callback
// throws, and the connection closes with the second unheard: the host holds the view on. The
// reporter hears its connection die and, with no further report, brings the host it finds
// then (the same living process) to view 0.
TEST_F(ClosedConnectionTest, StateTurnedOffReachesTheHostThatClosedTheConnection) {
    ASSERT_NO_FATAL_FAILURE(startHost("throwing_host", {"runtime_error"}));
    iPanelNotifyViewVideoState(1);
    iPanelNotifyViewVideoState(0);

    ASSERT_TRUE(mHost->waitForOutput(closedLine("the host's callback failed"), kTimeout))
            << mHost->output();
    EXPECT_TRUE(mHost->waitForOutput("CALLBACK 0\n", kTimeout)) << "the host holds the view on\n"
                                                                << mHost->output();
}

// A host that closes every connection at its first call stands for one that flaps: each
// connection the reporter makes ends at once. An idle reporter (it reported once) looks for
// the next host after a pause that doubles up to a second, rather than at once: over a window
// of three seconds it makes a handful of connections, not hundreds. A slower machine makes
// fewer, never more.
TEST_F(ClosedConnectionTest, IdleReporterBacksOffFromAHostThatClosesEveryConnection) {
    ASSERT_NO_FATAL_FAILURE(startHost("closing_host", {}));
    const std::string closedLine = this->closedLine("closing every connection");
    iPanelNotifyViewVideoState(1);
    ASSERT_TRUE(mHost->waitForOutput(closedLine, kTimeout)) << mHost->output();

    std::this_thread::sleep_for(std::chrono::seconds(3));  // the window measured

    const size_t closed = mHost->countOutput(closedLine);
    printf("[ figures  ] connections closed in 3 s: %zu\n", closed);
    // 50 + 100 + 200 + 400 + 800 + 1000 ms of pauses: 7 connections at most in the window.
    EXPECT_LE(closed, 10u) << mHost->output();
    EXPECT_GE(closed, 2u) << "the reporter never tried again";
    EXPECT_LE(panelLog().size(), 6 * closed) << "a few lines per connection, no more";
}

}  // namespace
}  // namespace panelmode::test
