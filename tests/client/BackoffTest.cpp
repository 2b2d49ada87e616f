// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The pauses of the library's thread between attempts that bring nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "Backoff.h"

namespace panelmode::client {
namespace {

using ::testing::ElementsAre;

TEST(BackoffTest, PausesDoubleFromFiftyMillisecondsToOneSecond) {
    Backoff backoff;
    std::vector<int> pauses;
    for (int i = 0; i < 7; ++i) pauses.push_back(backoff.nextMs());
    EXPECT_THAT(pauses, ElementsAre(50, 100, 200, 400, 800, 1000, 1000));
    backoff.reset();
    EXPECT_EQ(backoff.nextMs(), 50);
}

}  // namespace
}  // namespace panelmode::client
