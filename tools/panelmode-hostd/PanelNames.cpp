#include "PanelNames.h"

#include <algorithm>
#include <cctype>

namespace {

struct ModeName {
    const char* name;
    panel_mode_type mode;
};

struct ColorName {
    const char* name;
    panel_color_type color;
};

const ModeName kModes[] = {
        {"NORMAL", PANEL_MODE_NORMAL},
        {"POWER_SAVING", PANEL_MODE_POWER_SAVING},
        {"NATIVE", PANEL_MODE_NATIVE},
        {"HIGH_BRIGHT", PANEL_MODE_HIGH_BRIGHT},
};

const ColorName kColors[] = {
        {"VIBRANT", PANEL_COLOR_VIBRANT},
        {"STANDARD", PANEL_COLOR_STANDARD},
};

std::string canonical(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return c == '-' ? '_' : static_cast<char>(std::toupper(c));
    });
    return name;
}

}  // namespace

std::optional<panel_mode_type> panelModeFromName(const std::string& name) {
    const std::string wanted = canonical(name);
    for (const ModeName& m : kModes) {
        if (wanted == m.name) return m.mode;
    }
    return std::nullopt;
}

std::optional<panel_color_type> panelColorFromName(const std::string& name) {
    const std::string wanted = canonical(name);
    for (const ColorName& c : kColors) {
        if (wanted == c.name) return c.color;
    }
    return std::nullopt;
}

const char* panelModeNames() {
    return "NORMAL|POWER_SAVING|NATIVE|HIGH_BRIGHT";
}

const char* panelColorNames() {
    return "VIBRANT|STANDARD";
}
