// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// panelmode-notify: reports video state to the host from a process of its own, through the
// library's connection, and says for each report what became of it.
//
//   panelmode-notify [--wait SECONDS] view|texture|single-layer STATE [...]
//   panelmode-notify [--wait SECONDS] --stdin   one "SOURCE STATE" pair per line, to the end
//
// Exit code: 0 when every report reached the host (or needed not to), 1 when a state still
// waited for a service at the end of the wait, 3 when it still waited for a busy host, 2 for bad
// arguments, 4 when the service directory cannot be used (nothing is reported then).

#define LOG_TAG "panelmode-notify"

#include <android/log.h>
#include <binder/HostServiceDirectory.h>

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

#include "PanelModeService.h"

namespace panelmode::tools {
namespace {

using Outcome = PanelModeService::ReportOutcome;

// How long the tool waits, by default, for the reports still pending after the last one: as
// long as a process waits for its pending states when it exits.
constexpr int kDefaultWaitSeconds = 5;
constexpr int kMaxWaitSeconds = 86400;

// Exit codes.
constexpr int kDelivered = 0;
constexpr int kNoService = 1;
constexpr int kBadArguments = 2;
constexpr int kHostBusy = 3;
constexpr int kDirectoryRefused = 4;

struct Report {
    int kind;
    int state;
};

void printUsage(FILE* out) {
    fprintf(out,
            "usage: panelmode-notify [--wait SECONDS] view|texture|single-layer STATE [...]\n"
            "       panelmode-notify [--wait SECONDS] --stdin\n"
            "       panelmode-notify --help | --version\n"
            "STATE is an integer: 0 is off, anything else is on\n");
}

int usage() {
    printUsage(stderr);
    return kBadArguments;
}

int help() {
    printUsage(stdout);
    printf("\n"
           "Sends each report to the host's \"%s\" service through the library, and prints\n"
           "what became of it:\n"
           "  sent\n"
           "  not sent (repeats the texture state last sent to this host)\n"
           "  not sent (no service; a host that registers starts with it off)\n"
           "  pending: the host is busy, it will be delivered\n"
           "  pending: no service yet, it will be delivered when one registers\n"
           "A pending report of a kind is replaced by a newer one of the same kind. After the\n"
           "last report, while any is pending, the tool waits up to --wait SECONDS (default\n"
           "%d; 0 does not wait) for a host to take them, and then prints one line:\n"
           "  pending reports delivered\n"
           "  not delivered: no service registered within N s\n"
           "  not delivered: the host took no calls within N s\n"
           "(in the last case the library still gives a connected host up to 5 s more as the\n"
           "process exits). With --stdin, reads one \"SOURCE STATE\" pair per line.\n"
           "\n"
           "Exit status: 0 when every report reached the host or needed not to, 1 when one\n"
           "still waited for a service, 3 when one still waited for a busy host, 2 for bad\n"
           "arguments, 4 when the service directory cannot be used.\n"
           "\n"
           "Services are sockets in $BINDER_SERVICE_DIR when it is set, else in\n"
           "$XDG_RUNTIME_DIR/binder when XDG_RUNTIME_DIR names a directory of yours, else in\n"
           "/tmp/binder-<euid> (here: %s). A directory that another user made or could\n"
           "replace is refused: then set BINDER_SERVICE_DIR to a directory of your own.\n"
           "The panel nodes of the library it links are in\n"
           "%s (only the host writes them).\n",
           panelmode::kPanelServiceName, kDefaultWaitSeconds,
           android::host_binder::serviceDirectory().c_str(), PANELMODE_TOOL_SYSFS_DIR);
    return 0;
}

std::optional<int> parseKind(const std::string& text) {
    if (text == "view") return MSG_VIEW_VIDEO_STATE;
    if (text == "texture") return MSG_TEXTURE_VIDEO_STATE;
    if (text == "single-layer") return MSG_SF_SINGLE_LAYER;
    return std::nullopt;
}

std::optional<int> parseInteger(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<Report> parseReport(const std::string& source, const std::string& state) {
    auto kind = parseKind(source);
    auto value = parseInteger(state, INT_MIN, INT_MAX);
    if (!kind || !value) return std::nullopt;
    return Report{*kind, *value};
}

const char* describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::kSent:
            return "sent";
        case Outcome::kRepeat:
            return "not sent (repeats the texture state last sent to this host)";
        case Outcome::kNotNeeded:
            return "not sent (no service; a host that registers starts with it off)";
        case Outcome::kPendingBusy:
            return "pending: the host is busy, it will be delivered";
        case Outcome::kPendingNoService:
            return "pending: no service yet, it will be delivered when one registers";
        case Outcome::kDroppedInChild:
            return "not sent (a forked child of a process that used binder cannot use it)";
        case Outcome::kIgnored:
            break;
    }
    return "not sent (not a kind of report)";
}

// Reports one pair and says what became of it; `flush` for a caller who reads the lines as
// they come (--stdin).
void report(const std::string& source, const std::string& state, const Report& parsed, bool flush) {
    const Outcome outcome = PanelModeService::report(parsed.kind, parsed.state);
    printf("%s %s: %s\n", source.c_str(), state.c_str(), describe(outcome));
    if (flush) fflush(stdout);
}

// A service directory that cannot be used is said at once, with its reason, rather than
// after a wait for a service that could never be found there.
bool directoryUsable() {
    std::string reason;
    if (android::host_binder::checkServiceDirectory(&reason) == android::NO_ERROR) return true;
    fprintf(stderr, "panelmode-notify: cannot use the service directory: %s\n", reason.c_str());
    return false;
}

// After the last report: waits for what is pending, says how it ended, gives the exit code.
int finish(int waitSeconds) {
    if (PanelModeService::pendingReports() == 0) return kDelivered;
    fflush(stdout);  // what waits is said before the wait
    const Outcome outcome = PanelModeService::waitForPendingReports(waitSeconds * 1000);
    int code = kDelivered;
    switch (outcome) {
        case Outcome::kSent:
            printf("pending reports delivered\n");
            break;
        case Outcome::kPendingBusy:
            printf("not delivered: the host took no calls within %d s\n", waitSeconds);
            code = kHostBusy;
            break;
        default:
            printf("not delivered: no service registered within %d s\n", waitSeconds);
            code = kNoService;
            break;
    }
    // Said now: the library's exit handler may still wait for a connected host.
    fflush(stdout);
    return code;
}

int runFromInput(int waitSeconds) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string source, state, extra;
        in >> source >> state >> extra;
        if (source.empty()) continue;
        auto parsed = parseReport(source, state);
        if (!parsed || !extra.empty()) {
            printf("error: expected 'view|texture|single-layer STATE', got '%s'\n", line.c_str());
            fflush(stdout);
            continue;
        }
        report(source, state, *parsed, true);
    }
    return finish(waitSeconds);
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
    int waitSeconds = kDefaultWaitSeconds;
    if (!args.empty() && args[0] == "--wait") {
        auto seconds = args.size() > 1 ? parseInteger(args[1], 0, kMaxWaitSeconds) : std::nullopt;
        if (!seconds) return usage();
        waitSeconds = *seconds;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 1 && args[0] == "--stdin") {
        if (!directoryUsable()) return kDirectoryRefused;
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        return runFromInput(waitSeconds);
    }
    if (args.empty() || args.size() % 2 != 0) return usage();

    // Every pair is checked before anything is sent.
    std::vector<Report> reports;
    for (size_t i = 0; i < args.size(); i += 2) {
        auto parsed = parseReport(args[i], args[i + 1]);
        if (!parsed) return usage();
        reports.push_back(*parsed);
    }
    if (!directoryUsable()) return kDirectoryRefused;

    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    for (size_t i = 0; i < reports.size(); ++i) {
        report(args[2 * i], args[2 * i + 1], reports[i], false);
    }
    return finish(waitSeconds);
}
