// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "PanelTables.h"

// The directory of the panel's nodes is fixed when the library is built; host builds point it
// at a directory of their own.
#ifndef PANELMODE_SYSFS_DIR
#define PANELMODE_SYSFS_DIR "/sys/class/graphics/fb0"
#endif

namespace panelmode {

ParamNode sParamTable[kParamCount] = {
        {PANELMODE_SYSFS_DIR "/hbm", "HBM", false},
        {PANELMODE_SYSFS_DIR "/cabc_mode", "CABC", false},
        {PANELMODE_SYSFS_DIR "/acl_mode", "ACL", false},
        {PANELMODE_SYSFS_DIR "/color_profile", "COLOR", false},
};

const ModeEntry sModeTable[kModeCount] = {
        {PANEL_MODE_NORMAL, "NORMAL", "0", "UI", "0"},
        {PANEL_MODE_POWER_SAVING, "POWER_SAVING", "0", "MV", "1"},
        {PANEL_MODE_NATIVE, "NATIVE", "0", "DIS", "0"},
        {PANEL_MODE_HIGH_BRIGHT, "HIGH_BRIGHT", "1", "DIS", "0"},
};

const ColorEntry sColorTable[kColorCount] = {
        {PANEL_COLOR_VIBRANT, "VIBRANT", "VBT"},
        {PANEL_COLOR_STANDARD, "STANDARD", "STD"},
};

}  // namespace panelmode
