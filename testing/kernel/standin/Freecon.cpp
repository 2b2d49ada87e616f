// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "KernelStandIn"

#include <selinux/android.h>

#include <cstdlib>

// As libselinux's: a context is a string from malloc() (null when none was read).
extern "C" void freecon(char* context) {
    free(context);
}
