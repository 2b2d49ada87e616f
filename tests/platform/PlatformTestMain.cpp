// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "StandInServiceManager.h"
#include "TestSupport.h"

// The main of programs on the platform's libbinder: the stand-in becomes the process's service
// manager before anything looks one up, then the process runs a role or the tests, as every
// test program does.
int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    panelmode::test::StandInServiceManager::install();
    int exitCode = 0;
    if (panelmode::test::runRoleFromCommandLine(argc, argv, &exitCode)) {
        fflush(stdout);
        fflush(stderr);
        // Without running static destructors: the RPC threads of the process may still run.
        _exit(exitCode);
    }
    std::optional<panelmode::test::ScopedServiceDir> serviceDir;
    if (getenv("BINDER_SERVICE_DIR") == nullptr) serviceDir.emplace();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
