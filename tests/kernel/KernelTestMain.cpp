// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"

// The main of the kernel suite's program: a role, or the tests. Every process leaves with
// _exit(): the binder threads of libbinder's pool may still run while static objects would be
// destroyed.
int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int exitCode = 0;
    if (panelmode::test::runRoleFromCommandLine(argc, argv, &exitCode)) {
        fflush(stdout);
        fflush(stderr);
        _exit(exitCode);
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
