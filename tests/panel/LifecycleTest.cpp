// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTest"

#include <panelmode/PanelMode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePanel.h"
#include "PanelLog.h"
#include "PanelModeTestPeer.h"
#include "ProcessCounts.h"

namespace panelmode {
namespace {

using test::countOpenFds;
using test::FakePanel;
using test::LogCapture;
using test::panelInfo;
using test::panelLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PanelLifecycleTest, SecondGetInstanceReturnsSameObjectSilently) {
    FakePanel panel;
    // A node that exists gives a probe something to report, so a second probe during the repeated
    // call would show up in the log.
    panel.makeFile(PARAM_HBM);
    PanelMode* first = PanelMode::getInstance();
    // Drops what building the object logged, so the empty log expected below speaks for the second
    // call alone.
    LogCapture::instance().clear();

    EXPECT_EQ(first, PanelMode::getInstance());
    EXPECT_EQ(first, PanelModeTestPeer::instance());
    EXPECT_PANEL_LOG(IsEmpty());
}

TEST(PanelLifecycleTest, FreeInstanceWithoutObjectDoesNothing) {
    PanelMode::freeInstance();
    EXPECT_EQ(nullptr, PanelModeTestPeer::instance());
    PanelMode::getInstance();
    PanelMode::freeInstance();
    // The object was built once and is now freed twice; this call meets an instance that is
    // already null and must leave it so.
    PanelMode::freeInstance();
    EXPECT_EQ(nullptr, PanelModeTestPeer::instance());
}

TEST(PanelLifecycleTest, GetInstanceAfterFreeProbesAgain) {
    FakePanel panel;
    PanelMode::getInstance();
    PanelMode::freeInstance();
    // The node appears only after the first object is gone, so the support checked below can come
    // only from a probe made by the rebuilt object.
    panel.makeFile(PARAM_CABC);
    LogCapture::instance().clear();

    PanelMode* rebuilt = PanelMode::getInstance();

    // Only non-null is checked, not a different address, because the new object may be allocated
    // where the freed one was.
    EXPECT_NE(nullptr, rebuilt);
    EXPECT_TRUE(rebuilt->isParamSupported(PARAM_CABC)) << "a node that appeared is probed";
    EXPECT_PANEL_LOG(::testing::Contains(panelInfo("PanelMode: param CABC supported.")));
    EXPECT_PANEL_LOG(::testing::Contains(test::kInitializedLog));
}

// Each rebuilt object registers its service again; the registration it replaces goes with its
// socket, so that a host that takes its panel down and up again keeps its descriptors.
TEST(PanelLifecycleTest, RebuildingTheObjectKeepsTheDescriptorCount) {
    LogCapture::instance().clear();
    FakePanel panel;
    panel.makeAllFiles();
    // One full cycle of build, free and build runs before the baseline is taken, so descriptors
    // that the process opens once and keeps are already counted.
    PanelMode::getInstance();
    PanelMode::freeInstance();
    PanelMode::getInstance();
    const size_t fds = countOpenFds();

    for (int i = 0; i < 20; ++i) {
        PanelMode::freeInstance();
        ASSERT_NE(nullptr, PanelMode::getInstance()) << i;
    }
    // Both counts are taken with an object alive, so they compare like with like. One descriptor
    // lost per round would leave this count 20 higher.
    EXPECT_EQ(countOpenFds(), fds);
    PanelMode::freeInstance();
}

}  // namespace
}  // namespace panelmode
