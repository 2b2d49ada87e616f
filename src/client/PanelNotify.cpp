// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelNotify.h>

#include <panelmode/IPanelService.h>

#include "PanelModeService.h"

namespace panelmode {

// The connection remembers each report and decides what to send: see PanelModeService.h.

void iPanelNotifyViewVideoState(int state) {
    PanelModeService::report(MSG_VIEW_VIDEO_STATE, state);
}

void iPanelNotifyTextureVideoState(int state) {
    PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, state);
}

void iPanelNotifySfSingleLayer(int state) {
    PanelModeService::report(MSG_SF_SINGLE_LAYER, state);
}

}  // namespace panelmode
