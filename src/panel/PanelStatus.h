// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <panelmode/PanelMode.h>

namespace panelmode {

// What the host believes, as its service's dump shows it.
struct PanelStatus {
    // The arbiter's flags, and the video state that they combine to.
    bool viewVideoOn = false;
    bool textureVideoOn = false;
    bool sfSingleLayer = false;
    bool videoOn = false;
    // Of the PanelMode given; false and -1 without one.
    bool callbackRegistered = false;
    int32_t mode = -1;   // the last mode set with success, -1 for none
    int32_t color = -1;  // the last colour profile set with success, -1 for none
    // Since the library was loaded.
    uint64_t reports[kKindCount] = {0, 0, 0};  // by kind
    uint64_t conflicts = 0;
    uint64_t unknownKinds = 0;
    uint64_t failedNodeWrites = 0;
};

// Reads the process-wide state and that of `mode` (which may be null). Takes the arbiter's lock
// and the PanelMode's lock, one after the other; the caller keeps `mode` alive.
PanelStatus readPanelStatus(PanelMode* mode);

}  // namespace panelmode
