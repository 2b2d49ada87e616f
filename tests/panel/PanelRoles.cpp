// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTest"

// The processes that the panel suites start: this test program again, in a role.

#include <grp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include <panelmode/PanelMode.h>

#include "LogCapture.h"
#include "RoleIo.h"
#include "TempDir.h"
#include "TestRoles.h"

using panelmode::PanelMode;
using panelmode::test::say;

// unprivileged_host UID: gives up root for UID (and its group), builds the PanelMode with its
// service in a directory of its own, says "SUPPORTED <hbm> <cabc> <acl> <color>" (1 or 0 each)
// and "SETMODE <result>" of setMode(PANEL_MODE_POWER_SAVING). Its log lines go to its output.
TEST_ROLE(unprivileged_host) {
    if (args.size() != 1) return 64;
    const uid_t uid = static_cast<uid_t>(std::stoul(args[0]));
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || geteuid() != uid) {
        say("CANNOT DROP TO " + args[0]);
        return 1;
    }
    // Changing the uid makes the process non-dumpable, which would keep the sanitizers' leak
    // check from inspecting it at exit.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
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
