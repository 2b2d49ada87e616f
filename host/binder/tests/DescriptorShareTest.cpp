// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// How connections share the process's bound on descriptors held in incoming messages: no
// connection past its share, and a reserve for connections that hold few.

#include <gtest/gtest.h>

#include <algorithm>

#include <binder/HostBinderLimits.h>

#include "runtime/IncomingBounds.h"

namespace android::binder_internal {
namespace {

struct ShareCase {
    const char* name;
    size_t othersHold;  // held by other connections
    size_t ownHold;     // held by the connection that asks
    size_t count;       // what it asks for
    bool taken;
};

void PrintTo(const ShareCase& shareCase, std::ostream* os) {
    *os << shareCase.name;
}

// A bound of 256: a reserve of 32, a share of 112 for one connection.
constexpr size_t kBound = 256;

class DescriptorShareTest : public ::testing::TestWithParam<ShareCase> {
protected:
    void SetUp() override { host_binder::setIncomingDescriptorLimit(kBound); }
    void TearDown() override { host_binder::setIncomingDescriptorLimit(0); }
};

TEST_P(DescriptorShareTest, TakesWhatTheConnectionMayHold) {
    IncomingBounds::Descriptors& descriptors = IncomingBounds::descriptors();
    ASSERT_EQ(descriptors.reserve(), 32u);
    ASSERT_EQ(descriptors.share(), 112u);
    const ShareCase& c = GetParam();
    IncomingBounds::Descriptors::ConnectionCount own{0};
    // What is held already: the general part by connections of 100 at most, the reserve by
    // connections that each hold few.
    for (size_t held = 0; held < c.othersHold;) {
        constexpr size_t kGeneral = kBound - 32;
        const size_t left = c.othersHold - held;
        const size_t step = held < kGeneral ? std::min({left, size_t{100}, kGeneral - held})
                                            : std::min<size_t>(left, 4);
        IncomingBounds::Descriptors::ConnectionCount other{0};
        ASSERT_TRUE(descriptors.tryTake(step, other)) << held;
        held += step;
    }
    if (c.ownHold > 0) {
        ASSERT_TRUE(descriptors.tryTake(c.ownHold, own));
    }

    EXPECT_EQ(descriptors.tryTake(c.count, own), c.taken);
    EXPECT_EQ(own.load(), c.ownHold + (c.taken ? c.count : 0)) << "the connection's count";
    EXPECT_EQ(descriptors.held(), c.othersHold + own.load()) << "the process's count";
    descriptors.release(descriptors.held());
}

INSTANTIATE_TEST_SUITE_P(
        Shares, DescriptorShareTest,
        ::testing::Values(ShareCase{"UpToTheShare", 0, 100, 12, true},
                          ShareCase{"PastTheShare", 0, 100, 13, false},
                          ShareCase{"FewFromTheReserveHoldingNone", 224, 0, 4, true},
                          ShareCase{"FewFromTheReserveHoldingSome", 224, 2, 2, true},
                          ShareCase{"MoreThanFewFromTheReserve", 224, 0, 5, false},
                          ShareCase{"FewFromTheReserveHoldingMany", 200, 24, 1, false},
                          ShareCase{"LastOfTheReserve", 252, 0, 4, true},
                          ShareCase{"NeverPastTheBound", 254, 0, 3, false},
                          ShareCase{"UpToTheReserveHoldingMany", 200, 20, 4, true}),
        [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// A small bound has no reserve, and a share of the few that is at least a dump's: one
// connection may hold all of it.
TEST(DescriptorShareSmallBoundTest, OneConnectionMayHoldAllOfASmallBound) {
    IncomingBounds::Descriptors& descriptors = IncomingBounds::descriptors();
    host_binder::setIncomingDescriptorLimit(3);
    IncomingBounds::Descriptors::ConnectionCount own{0};
    EXPECT_TRUE(descriptors.tryTake(3, own));
    EXPECT_FALSE(descriptors.tryTake(1, own));
    descriptors.release(3);
    host_binder::setIncomingDescriptorLimit(0);
}

}  // namespace
}  // namespace android::binder_internal
