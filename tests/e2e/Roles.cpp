// The processes of the end-to-end tests: a host that owns the panel and serves "panel_native",
// and a reporting client. Both take commands on standard input, one per line, and report what
// happens on standard output ("READY", "CALLBACK <value>", "DONE <command>"), with their log
// lines mirrored to standard error in the form of testing::formatLogLine(). The client's "sync"
// sends a report of kind 99, which the host logs as unsupported, after the reports before it.

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <panelmode/PanelMode.h>
#include <panelmode/PanelModeService.h>
#include <panelmode/PanelNotify.h>

#include "LogCapture.h"
#include "RoleIo.h"
#include "TestRoles.h"

namespace {

using panelmode::testing::commandLoop;
using panelmode::testing::say;

constexpr int kSyncKind = 99;

void printCallback(int value) {
    say("CALLBACK " + std::to_string(value));
}

// Runs one of the three notification functions; false for an unknown source.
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

TEST_ROLE(host) {
    panelmode::testing::LogCapture::instance().mirrorTo(STDERR_FILENO);
    panelmode::PanelMode* mode = panelmode::PanelMode::getInstance();
    mode->registerVideoCallback(printCallback);
    android::ProcessState::self()->startThreadPool();
    say("READY");
    return commandLoop([&](const std::string& line) {
        std::istringstream in(line);
        std::string verb, source;
        int state = 0;
        in >> verb;
        if (verb == "free") {
            panelmode::PanelMode::freeInstance();
            return true;
        }
        if (verb == "get") {
            mode = panelmode::PanelMode::getInstance();
            mode->registerVideoCallback(printCallback);
            return true;
        }
        if (verb == "notify" && in >> source >> state) return notify(source, state);
        return false;
    });
}

TEST_ROLE(client) {
    panelmode::testing::LogCapture::instance().mirrorTo(STDERR_FILENO);
    say("READY");
    return commandLoop([](const std::string& line) {
        if (line == "sync") {
            // A report of a kind that the host refuses with a log line of its own: once the
            // host has logged it, every report sent before it has been handled.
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
