// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

namespace panelmode {

// The name under which the host registers its service, and under which clients look it up.
// Builds of the library for the device's test suites and fuzzers define PANELMODE_SERVICE_NAME
// to a name of their own, so that they never replace the live host's registration; every other
// build keeps "panel_native".
#ifndef PANELMODE_SERVICE_NAME
#define PANELMODE_SERVICE_NAME "panel_native"
#endif
inline constexpr char kPanelServiceName[] = PANELMODE_SERVICE_NAME;

// Kinds of video-state report: the first argument of IPanelService::setValue(), on the wire the
// first int32 of SET_VALUE, and of the host's PanelMode::msgHandler().
enum notify_msg_type : int32_t {
    MSG_VIEW_VIDEO_STATE = 0,     // surface-view video
    MSG_TEXTURE_VIDEO_STATE = 1,  // surface-texture video
    MSG_SF_SINGLE_LAYER = 2,      // the compositor composes a single layer
};

// The number of kinds: every kind is below it.
inline constexpr int kKindCount = 3;

}  // namespace panelmode
