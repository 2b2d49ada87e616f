// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// panelmode_platform_peer: the benchmarks' peer on the platform's own libbinder
// (PlatformPeerProtocol.h). panelmode_bench starts its processes; it is no program to run by
// hand.

#define LOG_TAG "PanelBench"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <LogHook.h>
#include <StandInServiceManager.h>
#include <TestRoles.h>

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    // As the layer's peers: every line formatted, then dropped.
    panelmode::test::discardLogLines(ANDROID_LOG_DEBUG);
    panelmode::test::StandInServiceManager::install();
    int exitCode = 2;
    if (!panelmode::test::runRoleFromCommandLine(argc, argv, &exitCode)) {
        fprintf(stderr, "panelmode_platform_peer: started by panelmode_bench only\n");
    }
    fflush(stdout);
    _exit(exitCode);
}
