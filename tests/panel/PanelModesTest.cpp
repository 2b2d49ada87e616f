// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include <panelmode/PanelMode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakePanel.h"
#include "PanelLog.h"
#include "RefusedWrites.h"

namespace panelmode {
namespace {

using test::FakePanel;
using test::LogCapture;
using test::LogLine;
using test::panelError;
using test::panelInfo;
using test::panelLog;
using ::testing::ElementsAre;

// Gives each test a panel whose nodes all exist and an object that has already probed them, with
// an empty log, so that the expected lines start at the call under test.
class PanelModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The nodes must exist before getInstance(), because the probe decides there which
        // parameters are supported, and writes to unsupported ones are skipped without a line.
        mPanel.makeAllFiles();
        mMode = PanelMode::getInstance();
        LogCapture::instance().clear();
    }

    // Whether the object's mutex is free: a call that takes it completes on another thread.
    // The thread is detached so that a lock that was left held fails the test instead of
    // hanging it.
    bool lockIsFree() {
        // The detached thread may outlive a wait that timed out, and the test with it. It
        // therefore shares ownership of the promise and copies the object's pointer instead of
        // capturing this.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread([mode = mMode, done] {
            // This probe is a real write: it puts STD in the COLOR node and logs two lines.
            // Callers have to check the log and that node before they ask whether the lock is
            // free.
            mode->setColor(PANEL_COLOR_STANDARD);
            done->set_value();
        }).detach();
        return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    FakePanel mPanel;
    // Borrowed from PanelMode::getInstance(); the fixture does not free it.
    PanelMode* mMode = nullptr;
};

// One mode with the exact contents its three nodes must end up with. The name serves both as the
// text expected in the log and as the test's suffix, so it has to stay a valid test name.
struct ModeCase {
    panel_mode_type mode;
    const char* name;
    const char* hbm;
    const char* cabc;
    const char* acl;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModeCase; failures then show the mode's name instead of raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class SetModeTest : public PanelModesTest, public ::testing::WithParamInterface<ModeCase> {};

// ElementsAre matches the whole log in order, so an extra write, a missing one or a swapped pair
// fails even when the nodes end up with the right contents.
TEST_P(SetModeTest, WritesHbmCabcAclInOrder) {
    const ModeCase& c = GetParam();

    EXPECT_EQ(0, mMode->setMode(c.mode));

    EXPECT_EQ(c.hbm, mPanel.contents(PARAM_HBM));
    EXPECT_EQ(c.cabc, mPanel.contents(PARAM_CABC));
    EXPECT_EQ(c.acl, mPanel.contents(PARAM_ACL));
    EXPECT_EQ("", mPanel.contents(PARAM_COLOR)) << "a panel mode never touches the colour";
    EXPECT_PANEL_LOG(ElementsAre(panelInfo(std::string("setMode: panel mode = ") + c.name),
                                 panelInfo(std::string("setParam: HBM = ") + c.hbm),
                                 panelInfo(std::string("setParam: CABC = ") + c.cabc),
                                 panelInfo(std::string("setParam: ACL = ") + c.acl)));
}

// NATIVE and HIGH_BRIGHT differ only in HBM, and NORMAL and NATIVE only in CABC, so mixing up two
// modes changes at least one node's contents.
INSTANTIATE_TEST_SUITE_P(
        EveryMode, SetModeTest,
        ::testing::Values(ModeCase{PANEL_MODE_NORMAL, "NORMAL", "0", "UI", "0"},
                          ModeCase{PANEL_MODE_POWER_SAVING, "POWER_SAVING", "0", "MV", "1"},
                          ModeCase{PANEL_MODE_NATIVE, "NATIVE", "0", "DIS", "0"},
                          ModeCase{PANEL_MODE_HIGH_BRIGHT, "HIGH_BRIGHT", "1", "DIS", "0"}),
        [](const auto& info) { return std::string(info.param.name); });

struct ColorCase {
    panel_color_type color;
    const char* name;
    const char* value;
};

void PrintTo(const ColorCase& c, std::ostream* os) {
    *os << c.name;
}

class SetColorTest : public PanelModesTest, public ::testing::WithParamInterface<ColorCase> {};

// Only HBM is read back as untouched; the other nodes are covered by the log, which may hold
// nothing but the profile line and the COLOR write.
TEST_P(SetColorTest, WritesColorNodeOnly) {
    const ColorCase& c = GetParam();

    EXPECT_EQ(0, mMode->setColor(c.color));

    EXPECT_EQ(c.value, mPanel.contents(PARAM_COLOR));
    EXPECT_EQ("", mPanel.contents(PARAM_HBM));
    EXPECT_PANEL_LOG(ElementsAre(panelInfo(std::string("setColor: color profile = ") + c.name),
                                 panelInfo(std::string("setParam: COLOR = ") + c.value)));
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, SetColorTest,
                         ::testing::Values(ColorCase{PANEL_COLOR_VIBRANT, "VIBRANT", "VBT"},
                                           ColorCase{PANEL_COLOR_STANDARD, "STANDARD", "STD"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelModesTest, UnknownModeIsRejectedWithoutWritingOrHoldingLock) {
    // The values just outside 0 to 3, the range of modes that the concurrent test below cycles
    // through.
    for (int bad : {4, -1}) {
        // Needed in each round: the lock check for 4 logs a colour change, which would otherwise
        // be found in the round for -1.
        LogCapture::instance().clear();
        EXPECT_EQ(-EINVAL, mMode->setMode(static_cast<panel_mode_type>(bad)));
        EXPECT_PANEL_LOG(ElementsAre(
                panelError("setMode: mode " + std::to_string(bad) + " not supported.")));
        EXPECT_EQ("", mPanel.contents(PARAM_HBM));
        EXPECT_TRUE(lockIsFree()) << "setMode(" << bad << ") left mLock locked";
    }
}

TEST_F(PanelModesTest, UnknownColorIsRejectedWithoutWritingOrHoldingLock) {
    EXPECT_EQ(-EINVAL, mMode->setColor(static_cast<panel_color_type>(2)));
    EXPECT_PANEL_LOG(ElementsAre(panelError("setColor: color profile 2 not supported.")));
    // Has to precede lockIsFree(), whose own setColor() fills this node.
    EXPECT_EQ("", mPanel.contents(PARAM_COLOR));
    EXPECT_TRUE(lockIsFree());
}

TEST_F(PanelModesTest, SameModeTwiceWritesAgain) {
    ASSERT_EQ(0, mMode->setMode(PANEL_MODE_NATIVE));
    // Different contents make a skipped second write visible. They are also longer than DIS, so a
    // write that did not truncate the file would leave a tail and fail the comparison.
    mPanel.makeFile(PARAM_CABC, "changed behind our back");

    EXPECT_EQ(0, mMode->setMode(PANEL_MODE_NATIVE));
    EXPECT_EQ("DIS", mPanel.contents(PARAM_CABC));
}

// Without nodes every parameter is unsupported, and skipping it counts as success: the result is 0
// and the mode line stands alone.
TEST(PanelModesWithoutNodesTest, ModeLineIsLoggedEvenWhenNothingIsWritten) {
    FakePanel panel;  // no nodes
    PanelMode* mode = PanelMode::getInstance();
    LogCapture::instance().clear();

    EXPECT_EQ(0, mode->setMode(PANEL_MODE_NORMAL));
    EXPECT_PANEL_LOG(ElementsAre(panelInfo("setMode: panel mode = NORMAL")));
}

// Which nodes fail to open, whether the values are refused when the streams are flushed (then
// every node that opens refuses its value: the refusal comes from the process's file size
// limit), and what setMode(PANEL_MODE_POWER_SAVING) must answer.
struct FaultCase {
    const char* name;
    bool hbmOpenFails, cabcOpenFails, aclOpenFails;
    bool flushRefused;
    int expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SetModeFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    FakePanel mPanel;
};

// The result is the error of the last write that failed, not of the first, and a later success
// does not clear it. The log and the nodes show that a failure does not stop the writes after it.
TEST_P(SetModeFaultTest, ReturnsErrorOfLastFailedWriteAndMakesAllThree) {
    const FaultCase& c = GetParam();
    mPanel.makeAllFiles();
    PanelMode* mode = PanelMode::getInstance();
    // The nodes become directories only after the probe accepted them as regular files. Changed
    // earlier, they would be unsupported and skipped, and no open would fail.
    if (c.hbmOpenFails) mPanel.makeDirectory(PARAM_HBM);
    if (c.cabcOpenFails) mPanel.makeDirectory(PARAM_CABC);
    if (c.aclOpenFails) mPanel.makeDirectory(PARAM_ACL);
    LogCapture::instance().clear();

    int result;
    if (c.flushRefused) {
        // Scoped to the one call, so the object is gone before the checks below run and report.
        test::RefusedWrites refused;
        ASSERT_TRUE(refused.ok()) << strerror(errno);
        result = mode->setMode(PANEL_MODE_POWER_SAVING);
    } else {
        result = mode->setMode(PANEL_MODE_POWER_SAVING);
    }
    EXPECT_EQ(c.expected, result);

    struct Expect {
        paramId_t id;
        bool openFails;
        const char* name;
        const char* value;
    };
    std::vector<LogLine> expected = {panelInfo("setMode: panel mode = POWER_SAVING")};
    // Listed in the order setMode() writes, with an entry for each node even after a failure,
    // since the whole log is compared in sequence.
    for (const Expect& e : {Expect{PARAM_HBM, c.hbmOpenFails, "HBM", "0"},
                            Expect{PARAM_CABC, c.cabcOpenFails, "CABC", "MV"},
                            Expect{PARAM_ACL, c.aclOpenFails, "ACL", "1"}}) {
        // Tested before the refusal because a node that does not open never gets as far as a
        // flush: with both faults set, it reports EISDIR and not EFBIG.
        if (e.openFails) {
            expected.push_back(panelError("setParam: Failed to open " + FakePanel::path(e.id) +
                                          ", err = " + strerror(EISDIR)));
        } else if (c.flushRefused) {
            expected.push_back(panelError(std::string("setParam: Failed to set ") + e.name +
                                          " to " + e.value + ", err = " + strerror(EFBIG)));
            EXPECT_EQ("", mPanel.contents(e.id)) << e.name << " holds a refused value";
        } else {
            expected.push_back(panelInfo(std::string("setParam: ") + e.name + " = " + e.value));
            EXPECT_EQ(e.value, mPanel.contents(e.id)) << e.name << " was not written";
        }
    }
    EXPECT_PANEL_LOG(::testing::ContainerEq(expected));
}

// In AclOpenFailsAfterRefusedValues, HBM and CABC yield EFBIG and ACL then yields EISDIR, so
// EISDIR is returned. ValuesRefusedAfterHbmOpenFails runs the other way, from EISDIR to EFBIG.
// CabcFailsBetweenWrites keeps EISDIR although the ACL write after it succeeds.
INSTANTIATE_TEST_SUITE_P(
        Faults, SetModeFaultTest,
        ::testing::Values(
                FaultCase{"HbmFails", true, false, false, false, EISDIR},
                FaultCase{"CabcFailsBetweenWrites", false, true, false, false, EISDIR},
                FaultCase{"AclOpenFailsAfterRefusedValues", false, false, true, true, EISDIR},
                FaultCase{"ValuesRefusedAfterHbmOpenFails", true, false, false, true, EFBIG},
                FaultCase{"ValuesRefusedAroundCabcOpenFailure", false, true, false, true, EFBIG},
                FaultCase{"AllRefusedAtFlush", false, false, false, true, EFBIG}),
        [](const auto& info) { return std::string(info.param.name); });

// Both setters must hold the lock from their first line to their last write; if one released it
// between writes, the other's lines could land inside its group.
TEST_F(PanelModesTest, ConcurrentModeAndColorWritesNeverInterleave) {
    PANELMODE_REQUIRE_LOG_CAPTURE();
    constexpr int kRounds = 200;
    std::thread modes([this] {
        for (int i = 0; i < kRounds; ++i) mMode->setMode(static_cast<panel_mode_type>(i % 4));
    });
    std::thread colors([this] {
        for (int i = 0; i < kRounds; ++i) mMode->setColor(static_cast<panel_color_type>(i % 2));
    });
    modes.join();
    colors.join();

    // Every mode line is followed by its three writes, every colour line by its one write.
    std::vector<LogLine> lines = panelLog();
    // Four lines for each mode call and two for each colour call: 200 * 4 + 200 * 2 = 1200. A lost
    // or extra line stops the test before the groups are walked.
    ASSERT_EQ(static_cast<size_t>(kRounds * 4 + kRounds * 2), lines.size());
    // Steps from group to group, so i always stands on the line that should open one.
    for (size_t i = 0; i < lines.size();) {
        const std::string& text = lines[i].message;
        if (text.rfind("setMode:", 0) == 0) {
            // Keeps the three reads below in range: with 1200 lines, a mode group can start at
            // index 1196 at the latest.
            ASSERT_LE(i + 3, lines.size() - 1);
            EXPECT_EQ(0u, lines[i + 1].message.rfind("setParam: HBM", 0)) << "line " << i + 1;
            EXPECT_EQ(0u, lines[i + 2].message.rfind("setParam: CABC", 0)) << "line " << i + 2;
            EXPECT_EQ(0u, lines[i + 3].message.rfind("setParam: ACL", 0)) << "line " << i + 3;
            i += 4;
        } else {
            // A setParam line found here means that a group was split, and the walk stops because
            // the later positions would no longer line up.
            ASSERT_EQ(0u, text.rfind("setColor:", 0)) << "line " << i << ": " << text;
            EXPECT_EQ(0u, lines[i + 1].message.rfind("setParam: COLOR", 0)) << "line " << i + 1;
            i += 2;
        }
    }
}

}  // namespace
}  // namespace panelmode
