// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTest"

// The processes that the panel suites start: this test program again, in a role.

#include <grp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <panelmode/PanelMode.h>

#include "LogCapture.h"
#include "RoleIo.h"
#include "TempDir.h"
#include "TestRoles.h"

using panelmode::PanelMode;
using panelmode::test::say;

namespace {

// Gives up root for `uid` (and its group); false when it cannot.
bool dropTo(uid_t uid) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || geteuid() != uid) {
        return false;
    }
    // Changing the uid makes the process non-dumpable, which would keep the sanitizers' leak
    // check from inspecting it at exit.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    return true;
}

// Says the library's lines logged since the last call, each as test::formatLogLine() gives it.
void sayPanelLines() {
    for (const panelmode::test::LogLine& line : panelmode::test::LogCapture::instance().take()) {
        if (line.tag == "DisplayPanel") say(panelmode::test::formatLogLine(line));
    }
}

}  // namespace

// unprivileged_host UID: gives up root for UID (and its group), builds the PanelMode with its
// service in a directory of its own, says "SUPPORTED <hbm> <cabc> <acl> <color>" (1 or 0 each)
// and "SETMODE <result>" of setMode(PANEL_MODE_POWER_SAVING). Its log lines go to its output.
TEST_ROLE(unprivileged_host) {
    if (args.size() != 1) return 64;
    const uid_t uid = static_cast<uid_t>(std::stoul(args[0]));
    if (!dropTo(uid)) {
        say("CANNOT DROP TO " + args[0]);
        return 1;
    }
    panelmode::test::LogCapture::instance().mirrorTo(STDOUT_FILENO);

    // The parent's service directory belongs to root; the layer refuses it to another user.
    panelmode::test::TempDir serviceDir("panel-unprivileged");
    setenv("BINDER_SERVICE_DIR", serviceDir.path().c_str(), 1);

    PanelMode* mode = PanelMode::getInstance();
    std::string supported = "SUPPORTED";
    for (int id = panelmode::PARAM_HBM; id <= panelmode::PARAM_COLOR; ++id) {
        supported += mode->isParamSupported(static_cast<panelmode::paramId_t>(id)) ? " 1" : " 0";
    }
    say(supported);
    say("SETMODE " + std::to_string(mode->setMode(PANEL_MODE_POWER_SAVING)));
    return 0;
}

// node_host [UID]: (as UID, when given) builds the PanelMode with its service in a directory
// of its own, says the library's lines, then "PROBED <hbm> <cabc> <acl> <color>" (1 or 0 each
// for supported). Then, for each line "write ID VALUE" on its input, calls setParam(ID, VALUE)
// and says the lines it logged, then "WROTE <result>". Ends at "quit" or the end of its input.
TEST_ROLE(node_host) {
    if (args.size() > 1) return 64;
    if (args.size() == 1 && !dropTo(static_cast<uid_t>(std::stoul(args[0])))) {
        say("CANNOT DROP TO " + args[0]);
        return 1;
    }
    panelmode::test::LogCapture::instance();
    panelmode::test::TempDir serviceDir("panel-node-host");
    setenv("BINDER_SERVICE_DIR", serviceDir.path().c_str(), 1);

    PanelMode* mode = PanelMode::getInstance();
    sayPanelLines();
    std::string supported = "PROBED";
    for (int id = panelmode::PARAM_HBM; id <= panelmode::PARAM_COLOR; ++id) {
        supported += mode->isParamSupported(static_cast<panelmode::paramId_t>(id)) ? " 1" : " 0";
    }
    say(supported);
    return panelmode::test::commandLoop([&](const std::string& line) {
        std::istringstream in(line);
        std::string verb, value;
        int id = 0;
        if (!(in >> verb >> id >> value) || verb != "write") return false;
        const int result = mode->setParam(static_cast<panelmode::paramId_t>(id), value.c_str());
        sayPanelLines();
        say("WROTE " + std::to_string(result));
        return true;
    });
}
