// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include <panelmode/PanelMode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallbackRecorder.h"
#include "FakePanel.h"
#include "PanelLog.h"

namespace panelmode {
namespace {

using test::LogCapture;
using test::LogLine;
using test::panelDebug;
using test::panelError;
using test::panelLog;
using test::recordedVideoStates;
using test::recordVideoState;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using test::kConflictLog;
using test::kVideoOffLog;
using test::kVideoOnLog;
using test::unsupportedKindLog;

// Tests send reports to msgHandler() and compare the values the callback got and the lines logged.
// The combined state is on while the view is on, or while texture and single layer are both on.
// The callback runs only when that state differs from the last value passed, so a report without a
// change stays silent.
class VideoStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The object is built first and its start-up lines are dropped after, which leaves the
        // tests an empty log and an object without a callback.
        mMode = PanelMode::getInstance();
        LogCapture::instance().clear();
    }

    PanelMode* mMode = nullptr;
};

struct Report {
    int kind;
    int state;
};

// Both expected lists are complete and in order, so an empty one states that no callback ran or no
// line was logged.
struct Scenario {
    const char* name;
    std::vector<Report> reports;
    std::vector<int> callbackValues;
    std::vector<LogLine> log;
};

void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

class VideoScenarioTest : public VideoStateTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(VideoScenarioTest, CallbackFollowsCombinedState) {
    const Scenario& s = GetParam();
    mMode->registerVideoCallback(recordVideoState);

    for (const Report& r : s.reports) {
        // A texture report refused because the view is on still returns 0: a conflict is logged,
        // not returned as an error.
        EXPECT_EQ(0, mMode->msgHandler(r.kind, r.state)) << "kind " << r.kind;
    }

    EXPECT_EQ(s.callbackValues, recordedVideoStates());
    EXPECT_PANEL_LOG(ElementsAreArray(s.log));
}

constexpr int kView = MSG_VIEW_VIDEO_STATE;
constexpr int kTexture = MSG_TEXTURE_VIDEO_STATE;
constexpr int kSingle = MSG_SF_SINGLE_LAYER;

// In ViewOnClearsTexture, view 1 drops the texture flag with a conflict line and turns the state
// on, single layer 1 changes nothing, and view 0 leaves the single layer alone, hence off. Had the
// texture flag survived, texture and single layer would keep the state on and the final 0 would
// never come. TextureOnIsRefusedWhileViewOn checks the same from the other side.
INSTANTIATE_TEST_SUITE_P(
        Scenarios, VideoScenarioTest,
        ::testing::Values(Scenario{"ViewOffAtStartChangesNothing", {{kView, 0}}, {}, {}},
                          Scenario{"ViewOnAloneIsOn", {{kView, 1}}, {1}, {kVideoOnLog}},
                          Scenario{"TextureOnAloneIsOff", {{kTexture, 1}}, {}, {}},
                          Scenario{"SingleLayerOnAloneIsOff", {{kSingle, 1}}, {}, {}},
                          Scenario{"TextureThenSingleLayerIsOn",
                                   {{kTexture, 1}, {kSingle, 1}},
                                   {1},
                                   {kVideoOnLog}},
                          Scenario{"TextureOffEndsIt",
                                   {{kTexture, 1}, {kSingle, 1}, {kTexture, 0}},
                                   {1, 0},
                                   {kVideoOnLog, kVideoOffLog}},
                          Scenario{"SingleLayerOffEndsIt",
                                   {{kSingle, 1}, {kTexture, 1}, {kSingle, 0}},
                                   {1, 0},
                                   {kVideoOnLog, kVideoOffLog}},
                          Scenario{"RepeatedReportChangesNothing",
                                   {{kView, 1}, {kView, 1}},
                                   {1},
                                   {kVideoOnLog}},
                          Scenario{"AnyNonZeroStateIsOn",
                                   {{kView, 2}, {kView, 0}, {kView, -1}},
                                   {1, 0, 1},
                                   {kVideoOnLog, kVideoOffLog, kVideoOnLog}},
                          Scenario{"ViewOnClearsTexture",
                                   {{kTexture, 1}, {kView, 1}, {kSingle, 1}, {kView, 0}},
                                   {1, 0},
                                   {kConflictLog, kVideoOnLog, kVideoOffLog}},
                          Scenario{"TextureOnIsRefusedWhileViewOn",
                                   {{kView, 1}, {kTexture, 1}, {kSingle, 1}, {kView, 0}},
                                   {1, 0},
                                   {kVideoOnLog, kConflictLog, kVideoOffLog}},
                          Scenario{"EveryConflictingTextureReportIsLogged",
                                   {{kView, 1}, {kTexture, 1}, {kTexture, 1}},
                                   {1},
                                   {kVideoOnLog, kConflictLog, kConflictLog}}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoStateTest, UnknownKindIsRejectedAndChangesNothing) {
    mMode->registerVideoCallback(recordVideoState);
    // 3 is the first value past the known kinds and -1 lies below them.
    for (int kind : {3, -1}) {
        EXPECT_EQ(-EINVAL, mMode->msgHandler(kind, 1));
    }
    EXPECT_PANEL_LOG(ElementsAre(unsupportedKindLog(3), unsupportedKindLog(-1)));
    EXPECT_THAT(recordedVideoStates(), IsEmpty());
}

TEST_F(VideoStateTest, UnknownKindNeverReportsPendingChange) {
    mMode->msgHandler(kView, 1);  // no callback yet: recorded silently
    mMode->registerVideoCallback(recordVideoState);

    // The view is already on but the callback has not been told. An unknown kind must return
    // before that comparison, or this call would deliver the pending 1.
    EXPECT_EQ(-EINVAL, mMode->msgHandler(7, 0));
    EXPECT_THAT(recordedVideoStates(), IsEmpty());

    EXPECT_EQ(0, mMode->msgHandler(kSingle, 0)) << "changes no flag, but reports the state";
    EXPECT_THAT(recordedVideoStates(), ElementsAre(1));
}

TEST_F(VideoStateTest, NullCallbackFreezesStateUntilNextRegistration) {
    mMode->registerVideoCallback(recordVideoState);
    mMode->msgHandler(kView, 1);
    mMode->registerVideoCallback(nullptr);
    // The flags go on following reports without a callback; what stays frozen is the last value
    // passed, still 1, and nothing is logged meanwhile.
    mMode->msgHandler(kView, 0);
    mMode->msgHandler(kView, 1);
    mMode->msgHandler(kView, 0);
    EXPECT_THAT(recordedVideoStates(), ElementsAre(1));

    mMode->registerVideoCallback(recordVideoState);
    // The texture was off already, so this report only triggers the comparison: view off, recorded
    // while no callback was set, against the frozen 1.
    mMode->msgHandler(kTexture, 0);  // state off differs from the frozen on
    EXPECT_THAT(recordedVideoStates(), ElementsAre(1, 0));
    EXPECT_PANEL_LOG(ElementsAre(kVideoOnLog, kVideoOffLog));
}

// A callback that reports again from inside itself, on the same thread.
PanelMode* gReentrantMode = nullptr;
void reportOffFromInside(int value) {
    recordVideoState(value);
    // Only the value 1 is answered with another report, so the nesting ends after one level, when
    // the inner call passes 0.
    if (value == 1) gReentrantMode->msgHandler(kView, 0);
}

TEST_F(VideoStateTest, CallbackMayReportOnItsOwnThread) {
    gReentrantMode = mMode;
    mMode->registerVideoCallback(reportOffFromInside);

    // The inner report runs before this call returns. A lock held here that the same thread cannot
    // take again would hang the test. The new state must also be stored before the callback runs:
    // compared with the old off, the inner off would look unchanged and the 0 would be lost.
    EXPECT_EQ(0, mMode->msgHandler(kView, 1));

    EXPECT_THAT(recordedVideoStates(), ElementsAre(1, 0))
            << "the inner report compares with the new state";
    EXPECT_PANEL_LOG(ElementsAre(kVideoOnLog, kVideoOffLog));
}

// A callback that switches the panel mode and its own registration.
void switchModeFromInside(int value) {
    recordVideoState(value);
    gReentrantMode->setMode(value ? PANEL_MODE_NATIVE : PANEL_MODE_NORMAL);
    // Takes effect from the next change: the 1 arrives here, while the following 0 goes straight
    // to recordVideoState, so the switch to PANEL_MODE_NORMAL does not run in this test.
    gReentrantMode->registerVideoCallback(recordVideoState);
}

TEST_F(VideoStateTest, CallbackMaySetModeAndReplaceItself) {
    test::FakePanel panel;
    gReentrantMode = mMode;
    mMode->registerVideoCallback(switchModeFromInside);

    mMode->msgHandler(kView, 1);
    mMode->msgHandler(kView, 0);

    EXPECT_THAT(recordedVideoStates(), ElementsAre(1, 0));
}

TEST_F(VideoStateTest, FlagsAndStateOutliveTheObject) {
    mMode->registerVideoCallback(recordVideoState);
    mMode->msgHandler(kTexture, 1);
    mMode->msgHandler(kSingle, 1);
    ASSERT_THAT(recordedVideoStates(), ElementsAre(1));

    PanelMode::freeInstance();
    PanelMode* rebuilt = PanelMode::getInstance();
    // Turns the combined state off while no callback is set, so the last value passed remains 1.
    // The calls go through the new pointer because freeInstance() ended the object behind mMode.
    rebuilt->msgHandler(kSingle, 0);
    EXPECT_THAT(recordedVideoStates(), ElementsAre(1)) << "a rebuilt object has no callback";

    rebuilt->registerVideoCallback(recordVideoState);
    // The view was off before, so no flag changes; the report merely lets the new callback catch
    // up with the off that was missed.
    rebuilt->msgHandler(kView, 0);
    EXPECT_THAT(recordedVideoStates(), ElementsAre(1, 0))
            << "the state was still on from the first object";
}

// Reports from many threads at once, while the callback is being replaced: the values passed
// still alternate, starting with 1, and the last one is the state the arbiter holds.
void recordA(int value) {
    // Two separate functions make each swap a real change of callback, yet both feed one record,
    // so the order of values can be checked across swaps.
    recordVideoState(value);
}
void recordB(int value) {
    recordVideoState(value);
}

TEST_F(VideoStateTest, ConcurrentReportsKeepCallbackValuesConsistent) {
    mMode->registerVideoCallback(recordA);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; !stop.load(); ++i) mMode->registerVideoCallback(i % 2 ? recordA : recordB);
    });
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; it seeds the
        // generator, so each thread repeats its own sequence from run to run and only the
        // interleaving varies.
        reporters.emplace_back([this, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 2000; ++i) {
                // Draws kinds 0 to 2 and states 0 or 1, so that none of these reports is rejected
                // as unknown.
                mMode->msgHandler(static_cast<int>(random() % 3), static_cast<int>(random() % 2));
            }
        });
    }
    // The reporters are joined before the swapper is told to stop, so callbacks keep being
    // replaced for as long as reports arrive. Joining the swapper then ensures that no late swap
    // follows the final registration.
    for (auto& r : reporters) r.join();
    stop = true;
    swapper.join();
    mMode->registerVideoCallback(recordA);

    // View on makes the state on for certain: a callback is due exactly when the last value
    // passed was not 1.
    mMode->msgHandler(kView, 1);

    std::vector<int> seen = recordedVideoStates();
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
        // A change delivered twice, or two delivered in the wrong order, would put equal values
        // side by side, as in 1, 0, 0, and fail at the second of them.
        ASSERT_EQ(i % 2 == 0 ? 1 : 0, seen[i]) << "value " << i << " does not alternate";
    }
    EXPECT_EQ(1, seen.back());
}

}  // namespace
}  // namespace panelmode
