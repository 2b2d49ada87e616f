// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <panelmode/PanelMode.h>

#include <stddef.h>

namespace panelmode {

// One sysfs node of the panel.
struct ParamNode {
    const char* path;
    const char* name;  // in log lines
    bool supported;    // set once a probe found the node writable; never cleared
};

struct ModeEntry {
    panel_mode_type mode;
    const char* name;
    const char* hbm;
    const char* cabc;
    const char* acl;
};

struct ColorEntry {
    panel_color_type color;
    const char* name;
    const char* value;
};

constexpr size_t kParamCount = 4;
constexpr size_t kModeCount = 4;
constexpr size_t kColorCount = 2;

// Row n describes paramId_t n. The supported flags outlive every PanelMode object.
extern ParamNode sParamTable[kParamCount];
// Row n describes mode n.
extern const ModeEntry sModeTable[kModeCount];
// Row n describes profile n.
extern const ColorEntry sColorTable[kColorCount];

}  // namespace panelmode
