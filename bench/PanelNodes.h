// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <string>

#include <panelmode/PanelMode.h>

namespace panelmode::bench {

// The texts a panel mode writes to the hbm, cabc_mode and acl_mode nodes, as the library's
// mode table has them.
struct ModeTexts {
    const char* hbm;
    const char* cabc;
    const char* acl;
};
inline constexpr ModeTexts kModeTexts[] = {
        {"0", "UI", "0"},   // PANEL_MODE_NORMAL
        {"0", "MV", "1"},   // PANEL_MODE_POWER_SAVING
        {"0", "DIS", "0"},  // PANEL_MODE_NATIVE
        {"1", "DIS", "0"},  // PANEL_MODE_HIGH_BRIGHT
};
inline constexpr int kModeCount = 4;

// The node of `id` in the compiled-in node directory (PANELMODE_SYSFS_DIR).
std::string nodePath(paramId_t id);

// Makes the node directory and the hbm, cabc_mode and acl_mode nodes as empty files; false
// (with a message) on failure.
bool makeModeNodes();

// Removes the nodes makeModeNodes() made (the directory stays).
void removeModeNodes();

// True when the three mode nodes hold the texts of `mode`.
bool nodesHoldMode(int mode);

// The file system of the node directory: "tmpfs", or another name, or its magic number.
std::string nodeFileSystem();

}  // namespace panelmode::bench
