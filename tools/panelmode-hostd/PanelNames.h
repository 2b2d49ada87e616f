// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <optional>
#include <string>

#include <panelmode/PanelMode.h>

namespace panelmode::tools {

// The names a person types for the panel modes and colour profiles ("POWER_SAVING",
// "power_saving" and "power-saving" are the same mode).
std::optional<panel_mode_type> panelModeFromName(const std::string& name);
std::optional<panel_color_type> panelColorFromName(const std::string& name);

// The names, separated by '|', for usage messages.
const char* panelModeNames();
const char* panelColorNames();

}  // namespace panelmode::tools
