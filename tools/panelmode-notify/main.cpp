// panelmode-notify: reports video state to the host from a process of its own, through the
// library's notification functions.
//
//   panelmode-notify view|texture|single-layer STATE [view|texture|single-layer STATE]...
//   panelmode-notify --stdin      one "SOURCE STATE" pair per line, until the end of input
//
// Exit code: 0 when the service was found (for --stdin: at the last report), 1 when not, 2 for
// bad arguments.

#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <panelmode/PanelModeService.h>
#include <panelmode/PanelNotify.h>

namespace {

enum class Source { kView, kTexture, kSingleLayer };

struct Report {
    Source source;
    int state;
};

int usage() {
    fprintf(stderr,
            "usage: panelmode-notify view|texture|single-layer STATE [...]\n"
            "       panelmode-notify --stdin\n"
            "STATE is an integer: 0 is off, anything else is on\n");
    return 2;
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

// Sends one report; true when the service could be had for it. Without a service there is
// nothing to send, and the lookup has logged why.
bool send(const Report& report) {
    if (PanelModeService::getPanelModeService() == nullptr) return false;
    switch (report.source) {
        case Source::kView:
            panelmode::iPanelNotifyViewVideoState(report.state);
            break;
        case Source::kTexture:
            panelmode::iPanelNotifyTextureVideoState(report.state);
            break;
        case Source::kSingleLayer:
            panelmode::iPanelNotifySfSingleLayer(report.state);
            break;
    }
    return true;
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
        found = send(*report);
        printf("%s %s: %s\n", source.c_str(), state.c_str(), found ? "sent" : "no service");
        fflush(stdout);
    }
    return found ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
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
    for (const Report& report : reports) found = send(report) && found;
    return found ? 0 : 1;
}
