// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The processes that the platform suite starts, on the platform's own libbinder: a host that
// owns the panel and serves the service through the stand-in service manager (an RpcServer per
// registration; the server's threads deliver the reports, no thread pool is started), and a
// reporting client. Both take commands on standard input and say what happens on standard
// output ("READY", "CALLBACK <value>", "DONE <command>"), their log lines mirrored there.

#define LOG_TAG "PanelTest"

#include <unistd.h>

#include <sstream>
#include <string>

#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "LogCapture.h"
#include "PanelModeService.h"
#include "RoleIo.h"
#include "TestRoles.h"

namespace {

using panelmode::test::commandLoop;
using panelmode::test::say;

// A kind that the host refuses with a log line of its own: once that line is out, the host has
// handled every report of the same client before it (one-way calls of one session to one
// object are handled in order).
constexpr int kSyncKind = 99;

void printCallback(int value) {
    say("CALLBACK " + std::to_string(value));
}

bool notify(const std::string& source, int state) {
    if (source == "view") {
        panelmode::iPanelNotifyViewVideoState(state);
    } else if (source == "texture") {
        panelmode::iPanelNotifyTextureVideoState(state);
    } else if (source == "single") {
        panelmode::iPanelNotifySfSingleLayer(state);
    } else {
        return false;
    }
    return true;
}

}  // namespace

TEST_ROLE(platform_host) {
    panelmode::test::LogCapture::instance().mirrorTo(STDOUT_FILENO);
    panelmode::PanelMode* mode = panelmode::PanelMode::getInstance();
    mode->registerVideoCallback(printCallback);
    say("READY");
    return commandLoop([&](const std::string& line) {
        std::istringstream in(line);
        std::string verb, source;
        int state = 0;
        in >> verb;
        if (verb == "notify" && in >> source >> state) return notify(source, state);
        return false;
    });
}

TEST_ROLE(platform_client) {
    panelmode::test::LogCapture::instance().mirrorTo(STDOUT_FILENO);
    say("READY");
    return commandLoop([](const std::string& line) {
        if (line == "sync") {
            android::sp<panelmode::IPanelService> service = PanelModeService::getPanelModeService();
            if (service == nullptr) return false;
            service->setValue(kSyncKind, 0);
            return true;
        }
        std::istringstream in(line);
        std::string source;
        int state = 0;
        return in >> source >> state && notify(source, state);
    });
}
