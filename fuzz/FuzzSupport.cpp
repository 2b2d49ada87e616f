// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelFuzz"

#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include <LogHook.h>
#include <TempDir.h>

namespace panelmode::fuzz {

namespace {

test::ScopedServiceDir* sServiceDir = nullptr;  // from usePrivateServiceDir() to the exit

void removeServiceDir() {
    delete sServiceDir;
    sServiceDir = nullptr;
}

}  // namespace

void discardLogLines() {
    test::discardLogLines(ANDROID_LOG_VERBOSE);
}

void usePrivateServiceDir() {
    sServiceDir = new test::ScopedServiceDir();
    // Stops here if the directory could not be made, before the fuzz target can register anything.
    if (sServiceDir->path().empty()) invariantFailed(__FILE__, __LINE__, "a private service dir");
    // Runs on a normal exit; abort() skips such handlers.
    atexit(removeServiceDir);
}

void invariantFailed(const char* file, int line, const char* condition) {
    // Standard error is unbuffered, so the message is out before abort() ends the process.
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    abort();
}

}  // namespace panelmode::fuzz
