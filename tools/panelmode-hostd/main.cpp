// panelmode-hostd: a sample host process for libpanelmode.
//
//   panelmode-hostd [--mode NAME] [--color NAME]

#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "HostDaemon.h"
#include "PanelNames.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: panelmode-hostd [--mode %s] [--color %s]\n"
            "commands on standard input: mode NAME, color NAME, state, quit\n",
            panelModeNames(), panelColorNames());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode, color;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--mode" || arg == "--color") && i + 1 < argc) {
            (arg == "--mode" ? mode : color) = argv[++i];
        } else {
            return usage();
        }
    }
    if ((!mode.empty() && !panelModeFromName(mode)) ||
        (!color.empty() && !panelColorFromName(color))) {
        return usage();
    }

    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    HostDaemon daemon;
    if (!daemon.start()) return 1;
    bool applied =
            (mode.empty() || daemon.applyMode(mode)) && (color.empty() || daemon.applyColor(color));
    if (applied) daemon.run();
    daemon.stop();
    return applied ? 0 : 1;
}
