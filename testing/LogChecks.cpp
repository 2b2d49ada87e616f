// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

// The part of the log capture that reports to GoogleTest: linked into the test programs only
// (panelmode_test_main), so that the rest of the support needs no test framework.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LogCapture.h"

namespace panelmode::test {

void noteSkippedLogCheck(const char* file, int line) {
    const std::string where = std::string(file) + ":" + std::to_string(line);
    printf("[ LOG SKIP ] %s: check of log lines skipped: liblog before API 30 has no logger "
           "hook\n",
           where.c_str());
    ::testing::Test::RecordProperty("skipped_log_check", where);
}

}  // namespace panelmode::test
