// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The bookkeeping of what waits to be delivered, on its own: which states are due to a host,
// in which order, and that a kind never holds more than one.

#include "PendingReports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <panelmode/IPanelService.h>

namespace panelmode::client {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Asked = PendingReports::Asked;

// A due state as "kind=state", with "+r" when re-sent and "+w" when it waited.
std::vector<std::string> dueOf(const PendingReports& reports) {
    // Sized by the number of kinds, since due() fills in one entry at most for each. Entries at or
    // past the returned count are not read.
    Delivery due[kKindCount];
    const size_t count = reports.due(due);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(std::to_string(due[i].kind) + "=" + std::to_string(due[i].state) +
                      (due[i].resent ? "+r" : "") + (due[i].afterWait ? "+w" : ""));
    }
    return out;
}

// Hands every due state to the host.
void handAll(PendingReports* reports) {
    Delivery due[kKindCount];
    const size_t count = reports->due(due);
    // The array is filled before the first handed() call, so the walk does not depend on what
    // handed() removes from the bookkeeping.
    for (size_t i = 0; i < count; ++i) reports->handed(due[i]);
}

// The expected strings show these kinds as numbers: view is 0, texture 1 and single layer 2, which
// is also the kind order of a re-send.
constexpr int kView = MSG_VIEW_VIDEO_STATE;
constexpr int kTexture = MSG_TEXTURE_VIDEO_STATE;
constexpr int kSingle = MSG_SF_SINGLE_LAYER;

TEST(PendingReportsTest, NewHostIsReSentTheStatesThatAreNotZeroInKindOrder) {
    PendingReports reports;
    EXPECT_EQ(reports.ask(kSingle, 2), Asked::kDue);
    EXPECT_EQ(reports.ask(kTexture, -1), Asked::kDue);
    EXPECT_EQ(reports.ask(kView, 0), Asked::kOffForNewHost) << "a new host starts off";
    EXPECT_THAT(dueOf(reports), ElementsAre("2=2", "1=-1")) << "in the order asked";

    // With a host known, the waiting states become re-sends sorted by kind: asked as 2 then 1,
    // they now come as 1 then 2. The view's 0 left nothing to re-send.
    reports.newHost();
    EXPECT_THAT(dueOf(reports), ElementsAre("1=-1+r", "2=2+r"));
    EXPECT_EQ(reports.ask(kView, 0), Asked::kDue) << "a known host is told every view report";
    EXPECT_THAT(dueOf(reports), ElementsAre("1=-1+r", "2=2+r", "0=0"));
}

TEST(PendingReportsTest, NewerReportReplacesTheOneWaitingAndKeepsTheOrderOfTheReports) {
    PendingReports reports;
    reports.newHost();
    for (int i = 0; i < 1000; ++i) {
        reports.ask(kView, i % 2);
        reports.ask(kSingle, i);
        reports.ask(kTexture, i % 3 + 1);
        ASSERT_LE(reports.dueCount(), static_cast<size_t>(kKindCount));
    }
    // The last round, i = 999, left view 1, single 999 and texture 999 % 3 + 1 = 1, in that order.
    // This report moves view from the front to the back.
    reports.ask(kView, 7);
    EXPECT_THAT(dueOf(reports), ElementsAre("2=999", "1=1", "0=7"))
            << "the newest of each kind, by its last report";
}

TEST(PendingReportsTest, TextureRepeatIsJudgedByWhatTheHostWasHanded) {
    PendingReports reports;
    reports.newHost();
    EXPECT_EQ(reports.ask(kTexture, 0), Asked::kRepeat) << "a new host has texture 0";
    EXPECT_EQ(reports.ask(kTexture, 1), Asked::kDue);
    // The texture 1 stays due but was not handed over, so the host's state still counts as 0 and
    // asking for 1 again is no repeat.
    reports.refused();
    EXPECT_EQ(reports.ask(kTexture, 1), Asked::kDue) << "refused: not handed, no repeat";
    handAll(&reports);
    EXPECT_EQ(reports.ask(kTexture, 1), Asked::kRepeat);

    EXPECT_EQ(reports.ask(kTexture, 0), Asked::kDue);
    EXPECT_EQ(reports.ask(kTexture, 1), Asked::kRepeat)
            << "the host holds 1 still: the 0 that waited is not needed";
    EXPECT_THAT(dueOf(reports), IsEmpty());
}

TEST(PendingReportsTest, HandingAnOlderStateLeavesTheNewerOneDue) {
    PendingReports reports;
    reports.newHost();
    reports.ask(kView, 1);
    Delivery due[kKindCount];
    ASSERT_EQ(reports.due(due), 1u);

    // due[0] is still the report of state 1. Handing it over must not clear the 0 asked since, or
    // the host would stay on 1.
    reports.ask(kView, 0);  // while the first was on its way
    reports.handed(due[0]);

    EXPECT_THAT(dueOf(reports), ElementsAre("0=0"));
    EXPECT_EQ(reports.handedState(kView), 1);
}

// The next host may be the same living process that closed the connection: besides the states
// that are not 0, the 0 of a kind the lost host was handed on waits for it, until some host is
// handed the kind. A kind the lost host only held off needs nothing.
TEST(PendingReportsTest, AfterALostConnectionTheOffOfAKindTheHostHeldOnWaitsToo) {
    PendingReports reports;
    reports.newHost();
    reports.ask(kView, 0);
    reports.ask(kTexture, 1);
    reports.ask(kSingle, 1);
    handAll(&reports);

    reports.hostGone();
    EXPECT_FALSE(reports.hostKnown());
    EXPECT_THAT(dueOf(reports), ElementsAre("1=1", "2=1"));
    EXPECT_EQ(reports.ask(kView, 0), Asked::kOffForNewHost) << "the lost host held it off";
    EXPECT_EQ(reports.ask(kTexture, 0), Asked::kDue) << "the lost host may hold it on";
    EXPECT_THAT(dueOf(reports), ElementsAre("2=1", "1=0"));

    reports.hostGone();  // lost again before any host was reached: still owed
    reports.newHost();
    EXPECT_THAT(dueOf(reports), ElementsAre("1=0+r", "2=1+r"));
    handAll(&reports);
    reports.hostGone();
    EXPECT_THAT(dueOf(reports), ElementsAre("2=1")) << "the 0 was handed: nothing is owed now";
}

TEST(PendingReportsTest, RefusedStatesAreMarkedUntilANewHostReSendsThem) {
    PendingReports reports;
    reports.newHost();
    reports.ask(kSingle, 1);
    // Only the single state is due at this point, so it alone gets "+w"; the view report asked
    // afterwards does not.
    reports.refused();
    reports.ask(kView, 1);
    EXPECT_THAT(dueOf(reports), ElementsAre("2=1+w", "0=1"));

    // The new host turns both into re-sends: "+w" gives way to "+r", and kind order replaces the
    // order asked.
    reports.newHost();
    EXPECT_THAT(dueOf(reports), ElementsAre("0=1+r", "2=1+r"));
}

}  // namespace
}  // namespace panelmode::client
