// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "TestSupport.h"

// The test programs' main: either one of the roles that multi-process tests start, or the
// tests themselves.
int main(int argc, char** argv) {
    // A child that has gone away makes a write to its input fail, instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    int exitCode = 0;
    if (panelmode::test::runRoleFromCommandLine(argc, argv, &exitCode)) {
        fflush(stdout);
        fflush(stderr);
        return exitCode;
    }
    // Every test process gets a service directory of its own, inherited by the processes it
    // starts, so that no test ever registers a service where another test or a person's own
    // processes would find it.
    std::optional<panelmode::test::ScopedServiceDir> serviceDir;
    if (getenv("BINDER_SERVICE_DIR") == nullptr) serviceDir.emplace();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
