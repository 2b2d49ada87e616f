// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// panelmode-notify: reports video state to the host from a process of its own, through the
// library's notification functions, and says for each report what the library did with it.
//
//   panelmode-notify view|texture|single-layer STATE [view|texture|single-layer STATE]...
//   panelmode-notify --stdin      one "SOURCE STATE" pair per line, until the end of input
//
// Exit code: 0 when the service was found (for --stdin: at the last report), 1 when not, 2 for
// bad arguments.

#define LOG_TAG "panelmode-notify"

#include <android/log.h>
#include <binder/HostServiceDirectory.h>
#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <unistd.h>
#include <utils/RefBase.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelModeService.h>
#include <panelmode/PanelNotify.h>

namespace panelmode::tools {
namespace {

enum class Source { kView, kTexture, kSingleLayer };

struct Report {
    Source source;
    int state;
};

void printUsage(FILE* out) {
    fprintf(out,
            "usage: panelmode-notify view|texture|single-layer STATE [...]\n"
            "       panelmode-notify --stdin\n"
            "       panelmode-notify --help | --version\n"
            "STATE is an integer: 0 is off, anything else is on\n");
}

int usage() {
    printUsage(stderr);
    return 2;
}

int help() {
    printUsage(stdout);
    printf("\n"
           "Sends each report to the host's \"%s\" service through the library's\n"
           "iPanelNotify* functions, and prints what became of it: \"sent\", \"not sent\" (a\n"
           "texture report that repeats the state last sent to this host, which the library\n"
           "drops), or \"no service\". With --stdin, reads one \"SOURCE STATE\" pair per line.\n"
           "\n"
           "Services are sockets in $BINDER_SERVICE_DIR when it is set, else in\n"
           "$XDG_RUNTIME_DIR/binder when XDG_RUNTIME_DIR names a directory of yours, else in\n"
           "/tmp/binder-<euid> (here: %s). A directory that another user made or could\n"
           "replace is refused: then set BINDER_SERVICE_DIR to a directory of your own.\n"
           "The panel nodes of the library it links are in\n"
           "%s (only the host writes them).\n",
           panelmode::kPanelServiceName, android::host_binder::serviceDirectory().c_str(),
           PANELMODE_TOOL_SYSFS_DIR);
    return 0;
}

std::optional<Source> parseSource(const std::string& text) {
    if (text == "view") return Source::kView;
    if (text == "texture") return Source::kTexture;
    if (text == "single-layer") return Source::kSingleLayer;
    return std::nullopt;
}

std::optional<int> parseState(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<Report> parseReport(const std::string& source, const std::string& state) {
    auto s = parseSource(source);
    auto v = parseState(state);
    if (!s || !v) return std::nullopt;
    return Report{*s, *v};
}

enum class Outcome { kSent, kNotSent, kNoService };

const char* describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::kSent:
            return "sent";
        case Outcome::kNotSent:
            return "not sent (repeats the texture state last sent to this host)";
        case Outcome::kNoService:
            break;
    }
    return "no service";
}

// What iPanelNotifyTextureVideoState() remembers, mirrored so that this tool can say whether a
// texture report goes out: the state last sent and the host's binder it went to. A new host
// starts from 0, as the library's does. Calls come from this one thread.
int32_t sLastTextureState = 0;
android::wp<android::IBinder> sLastTextureTarget;

// Sends one report. Without a service there is nothing to send, and the lookup has logged why.
Outcome send(const Report& report) {
    android::sp<panelmode::IPanelService> service = PanelModeService::getPanelModeService();
    if (service == nullptr) return Outcome::kNoService;
    switch (report.source) {
        case Source::kView:
            panelmode::iPanelNotifyViewVideoState(report.state);
            break;
        case Source::kTexture: {
            android::sp<android::IBinder> target = android::IInterface::asBinder(service);
            if (sLastTextureTarget != target) {
                sLastTextureTarget = target;
                sLastTextureState = 0;
            }
            if (report.state == sLastTextureState) return Outcome::kNotSent;
            panelmode::iPanelNotifyTextureVideoState(report.state);
            sLastTextureState = report.state;
            break;
        }
        case Source::kSingleLayer:
            panelmode::iPanelNotifySfSingleLayer(report.state);
            break;
    }
    return Outcome::kSent;
}

int runFromInput() {
    bool found = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string source, state, extra;
        in >> source >> state >> extra;
        if (source.empty()) continue;
        auto report = parseReport(source, state);
        if (!report || !extra.empty()) {
            printf("error: expected 'view|texture|single-layer STATE', got '%s'\n", line.c_str());
            fflush(stdout);
            continue;
        }
        Outcome outcome = send(*report);
        found = outcome != Outcome::kNoService;
        printf("%s %s: %s\n", source.c_str(), state.c_str(), describe(outcome));
        fflush(stdout);
    }
    return found ? 0 : 1;
}

}  // namespace

}  // namespace panelmode::tools

int main(int argc, char** argv) {
    using namespace panelmode::tools;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return help();
    if (args.size() == 1 && args[0] == "--version") {
        printf("panelmode-notify (libpanelmode) %s\n", PANELMODE_VERSION);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--stdin") {
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        return runFromInput();
    }
    if (args.empty() || args.size() % 2 != 0) return usage();

    // Every pair is checked before anything is sent.
    std::vector<Report> reports;
    for (size_t i = 0; i < args.size(); i += 2) {
        auto report = parseReport(args[i], args[i + 1]);
        if (!report) return usage();
        reports.push_back(*report);
    }

    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    bool found = true;
    for (size_t i = 0; i < reports.size(); ++i) {
        Outcome outcome = send(reports[i]);
        found = outcome != Outcome::kNoService && found;
        printf("%s %s: %s\n", args[2 * i].c_str(), args[2 * i + 1].c_str(), describe(outcome));
    }
    return found ? 0 : 1;
}
