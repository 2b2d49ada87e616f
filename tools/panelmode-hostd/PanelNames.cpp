// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "panelmode-hostd"

#include "PanelNames.h"

#include <algorithm>
#include <cctype>

// The library's own tables of modes and profiles, so that the names a person types are the ones
// its log lines use.
#include "PanelTables.h"

namespace panelmode::tools {

namespace {

std::string canonical(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return c == '-' ? '_' : static_cast<char>(std::toupper(c));
    });
    return name;
}

// The names of a table's rows, separated by '|'.
template <typename Entry, size_t kCount>
std::string joinNames(const Entry (&table)[kCount]) {
    std::string names;
    for (const Entry& entry : table) {
        if (!names.empty()) names += '|';
        names += entry.name;
    }
    return names;
}

}  // namespace

std::optional<panel_mode_type> panelModeFromName(const std::string& name) {
    const std::string wanted = canonical(name);
    for (const panelmode::ModeEntry& entry : panelmode::sModeTable) {
        if (wanted == entry.name) return entry.mode;
    }
    return std::nullopt;
}

std::optional<panel_color_type> panelColorFromName(const std::string& name) {
    const std::string wanted = canonical(name);
    for (const panelmode::ColorEntry& entry : panelmode::sColorTable) {
        if (wanted == entry.name) return entry.color;
    }
    return std::nullopt;
}

const char* panelModeNames() {
    static const std::string names = joinNames(panelmode::sModeTable);
    return names.c_str();
}

const char* panelColorNames() {
    static const std::string names = joinNames(panelmode::sColorTable);
    return names.c_str();
}

}  // namespace panelmode::tools
