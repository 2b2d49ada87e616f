// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Brings the installed library up in a host of its own and reports through it, in-process.

#include <binder/ProcessState.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include <cstdio>

// The consumer's project sets no standard; the imported target asks for C++17.
static_assert(__cplusplus >= 201703L, "panelmode::panelmode carries C++17");

static int sLastState = -1;

static void onVideoState(int state) {
    sLastState = state;
}

int main() {
    panelmode::PanelMode* panel = panelmode::PanelMode::getInstance();
    panel->registerVideoCallback(onVideoState);
    android::ProcessState::self()->startThreadPool();
    panelmode::iPanelNotifyViewVideoState(1);
    int unknownMode = panel->setMode(static_cast<panel_mode_type>(9));
    panelmode::PanelMode::freeInstance();
    printf("video state %d, unknown mode %d\n", sLastState, unknownMode);
    return sLastState == 1 && unknownMode == -22 ? 0 : 1;
}
