// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// README.md's host and reporting programs, built from its text, run against each other.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>

#include "ChildProcess.h"
#include "FakePanel.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using test::ChildProcess;
using test::FakePanel;

constexpr std::chrono::seconds kTimeout(20);

TEST(ReadmeTest, HostServesTheReporterAndStopsOnSigterm) {
    test::ScopedServiceDir serviceDir;
    FakePanel panel;
    panel.makeAllFiles();

    auto host = ChildProcess::start(README_HOST_PATH, {});
    ASSERT_NE(nullptr, host);
    ASSERT_TRUE(host->waitForOutput("serving\n", kTimeout)) << host->output();
    EXPECT_EQ("MV", panel.contents(PARAM_CABC)) << "setMode(PANEL_MODE_POWER_SAVING)";
    EXPECT_EQ("STD", panel.contents(PARAM_COLOR)) << "setColor(PANEL_COLOR_STANDARD)";

    // Texture video and a single layer: the video state goes on.
    auto reporter = ChildProcess::start(README_REPORTER_PATH, {});
    ASSERT_NE(nullptr, reporter);
    EXPECT_EQ(0, reporter->waitExitCode(kTimeout).value_or(-1)) << reporter->output();
    EXPECT_TRUE(host->waitForOutput("video state 1\n", kTimeout)) << host->output();

    // It stays alive until told to stop, then takes the library down and exits 0.
    EXPECT_FALSE(host->waitExit(std::chrono::milliseconds(0)).has_value());
    ASSERT_TRUE(host->kill(SIGTERM));
    EXPECT_EQ(0, host->waitExitCode(kTimeout).value_or(-1)) << host->output();
}

}  // namespace
}  // namespace panelmode
