// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// panelmode-hostd: a sample host process for libpanelmode.
//
//   panelmode-hostd [--mode NAME] [--color NAME]

#define LOG_TAG "panelmode-hostd"

#include <android/log.h>
#include <binder/HostServiceDirectory.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <panelmode/IPanelService.h>

#include "HostDaemon.h"
#include "PanelNames.h"

namespace panelmode::tools {
namespace {

// The accepted names are joined from the library's own tables, so a row added there shows up here
// without an edit. The caller picks the stream: standard output for requested help, standard error
// for bad arguments.
void printUsage(FILE* out) {
    fprintf(out,
            "usage: panelmode-hostd [--mode %s] [--color %s]\n"
            "       panelmode-hostd --help | --version\n",
            panelModeNames(), panelColorNames());
}

// Status 2 means bad arguments only; a failed start or a failed write of a mode or colour gives 1.
int usage() {
    printUsage(stderr);
    fprintf(stderr, "commands on standard input: mode NAME, color NAME, state, quit\n");
    return 2;
}

int help() {
    printUsage(stdout);
    // The arguments must stay in the order of the three %s: service name, socket directory, node
    // directory.
    printf("\n"
           "Owns the panel and serves \"%s\": applies the modes given here and the commands\n"
           "read from standard input, and prints every video-state change it is told of.\n"
           "Commands: mode NAME, color NAME, state (the nodes, the last video state and the\n"
           "service's dump), quit. SIGTERM or SIGINT stop it too; the end of input does not.\n"
           "Prints \"panelmode-hostd: ready\" once it serves; exits 1 when the service cannot be\n"
           "registered.\n"
           "\n"
           "Services are sockets in $BINDER_SERVICE_DIR when it is set, else in\n"
           "$XDG_RUNTIME_DIR/binder when XDG_RUNTIME_DIR names a directory of yours, else in\n"
           "/tmp/binder-<euid> (here: %s). A directory that another user made or could\n"
           "replace is refused: then set BINDER_SERVICE_DIR to a directory of your own.\n"
           "The panel nodes (hbm, cabc_mode, acl_mode, color_profile) are in\n"
           "%s, compiled into the library.\n",
           panelmode::kPanelServiceName, android::host_binder::serviceDirectory().c_str(),
           PANELMODE_TOOL_SYSFS_DIR);
    return 0;
}

}  // namespace

}  // namespace panelmode::tools

int main(int argc, char** argv) {
    using namespace panelmode::tools;
    // Matched only as the sole argument: "--help --mode X" falls through to the loop and ends in
    // usage().
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        return help();
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("panelmode-hostd (libpanelmode) %s\n", PANELMODE_VERSION);
        return 0;
    }
    std::string mode, color;
    // A repeated option keeps its last value. An option without a value fails the i + 1 < argc
    // test and ends in usage().
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--mode" || arg == "--color") && i + 1 < argc) {
            (arg == "--mode" ? mode : color) = argv[++i];
        } else {
            return usage();
        }
    }
    // Checked before the daemon exists, so a mistyped name exits with 2 and applies nothing. An
    // empty value counts as not given.
    if ((!mode.empty() && !panelModeFromName(mode)) ||
        (!color.empty() && !panelColorFromName(color))) {
        return usage();
    }

    // A reader that went away costs the output, not the process.
    signal(SIGPIPE, SIG_IGN);
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    HostDaemon daemon;
    // stop() also follows a failed start(), so it must cope with a bring-up that ended part way.
    if (!daemon.start()) {
        daemon.stop();
        return 1;
    }
    // Mode goes first, and if it fails the colour is not tried. With neither option this is true
    // and the daemon simply runs.
    bool applied =
            (mode.empty() || daemon.applyMode(mode)) && (color.empty() || daemon.applyColor(color));
    if (applied) daemon.run();
    daemon.stop();
    return applied ? 0 : 1;
}
