// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The device's host program (device/panelmode_host, Android.bp's panelmode_host), built with the
// device's flags on the host binder layer and run as a process of its own: it serves the reports
// of another process and logs each change of the video state, and stays until it is stopped.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include <binder/IServiceManager.h>
#include <panelmode/PanelKinds.h>
#include <panelmode/PanelNotify.h>
#include <utils/String16.h>

#include "ChildProcess.h"
#include "FakePanel.h"
#include "PanelLog.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using test::ChildProcess;
using test::FakePanel;

constexpr std::chrono::seconds kTimeout(20);

// The line of `output` that ends with `text`, or "" when none does.
std::string lineEndingWith(const std::string& output, const std::string& text) {
    const size_t found = output.find(text + "\n");
    if (found == std::string::npos) return "";
    const size_t newline = output.rfind('\n', found);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return output.substr(start, found + text.size() - start);
}

TEST(DeviceHostTest, ServesReportsLogsTheVideoStateAndStaysUntilStopped) {
    test::ScopedServiceDir serviceDir;
    FakePanel panel;
    panel.makeAllFiles();

    auto host = ChildProcess::start(PANELMODE_DEVICE_HOST_PATH, {});
    ASSERT_NE(nullptr, host);
    // The program leaves liblog's minimum priority alone (a device sets it with log.tag), so
    // the library's debug lines stay out of its output: it has registered once the service is
    // found.
    ASSERT_TRUE(host->waitForOutput(test::kInitializedLog.message, kTimeout)) << host->output();
    ASSERT_NE(nullptr,
              android::defaultServiceManager()->getService(android::String16(kPanelServiceName)))
            << host->output();

    // This process reports as any reporting process does: texture video on a single layer.
    iPanelNotifyTextureVideoState(1);
    iPanelNotifySfSingleLayer(1);
    ASSERT_TRUE(host->waitForOutput(" video state on\n", kTimeout)) << host->output();
    // Logged by the program under its own tag, at INFO (liblog's host format: tag, priority).
    EXPECT_EQ(0u, lineEndingWith(host->output(), " video state on").find("panelmode_host I "))
            << host->output();
    iPanelNotifySfSingleLayer(0);
    EXPECT_TRUE(host->waitForOutput(" video state off\n", kTimeout)) << host->output();

    // The main thread joined the thread pool: the process is still there until init stops it.
    EXPECT_FALSE(host->waitExit(std::chrono::milliseconds(0)).has_value()) << host->output();
    ASSERT_TRUE(host->kill(SIGTERM));
    EXPECT_EQ(-SIGTERM, host->waitExitCode(kTimeout).value_or(0)) << host->output();
}

}  // namespace
}  // namespace panelmode
