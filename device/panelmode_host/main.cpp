// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// panelmode_host: a host of PanelMode for a device, started by init (device/init/panelmode.rc).
// It owns the panel's nodes, serves "panel_native" on its binder threads and logs each change
// of the combined video state. A device whose compositor or display daemon owns the panel hosts
// PanelMode there instead (docs/device-integration.md).

#define LOG_TAG "panelmode_host"

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <panelmode/PanelMode.h>

namespace {

// Runs on the binder thread that delivered the report.
void onVideoState(int on) {
    ALOGI("video state %s", on ? "on" : "off");
}

}  // namespace

int main() {
    panelmode::PanelMode* panel = panelmode::PanelMode::getInstance();  // probes, registers
    panel->registerVideoCallback(onVideoState);
    android::ProcessState::self()->startThreadPool();
    android::IPCThreadState::self()->joinThreadPool();
    return 0;
}
