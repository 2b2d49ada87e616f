// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// panelmode_scale: many reporting processes against one host (see bench/README.md).
//
//   panelmode_scale [--senders N] [--reports M] [--timeout SECONDS]
//
// Starts a host and N reporters (this program again, in the roles of ScaleRoles.h) in a
// private service directory, lets every reporter send M reports at once, and prints what the
// host received: how many, whether each sender's reports kept their order, the host's memory
// before, halfway and after, and the time from the start signal to the last report. Exits 0
// when every report arrived in order.

#define LOG_TAG "PanelScale"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <ChildProcess.h>
#include <TempDir.h>
#include <TestRoles.h>

#include "ScaleRoles.h"
#include "support/Descriptors.h"

namespace {

using namespace panelmode::bench;
using panelmode::test::ChildProcess;

// A role of this program in `dir`, its standard error this program's; null, after saying why,
// when it cannot be started.
std::unique_ptr<ChildProcess> startRole(const char* role, const std::vector<std::string>& args,
                                        const std::string& dir, int stdinFd = -1) {
    ChildProcess::Options options;
    options.env = {{"BINDER_SERVICE_DIR", dir}};
    options.stdinFd = stdinFd;
    options.mergeStderr = false;
    std::unique_ptr<ChildProcess> child = ChildProcess::spawnRole(role, args, options);
    if (child == nullptr) {
        fprintf(stderr, "panelmode_scale: cannot start a %s: %s\n", role, strerror(errno));
    }
    return child;
}

struct Options {
    int senders = 64;
    int reports = 10000;
    int timeoutSeconds = 300;
};

bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        int* target = flag == "--senders"   ? &options->senders
                      : flag == "--reports" ? &options->reports
                      : flag == "--timeout" ? &options->timeoutSeconds
                                            : nullptr;
        if (target == nullptr || i + 1 >= argc) return false;
        char* end = nullptr;
        const long value = strtol(argv[++i], &end, 10);
        if (*end != '\0' || value <= 0 || value > 1000000) return false;
        *target = static_cast<int>(value);
    }
    return options->senders <= 1024 && options->reports <= 65536;
}

// "key=value key=value ..." after the word RESULT.
std::map<std::string, std::string> parseResult(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string word;
    in >> word;
    while (in >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

long long number(const std::map<std::string, std::string>& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? -1 : atoll(it->second.c_str());
}

std::string mebibytes(long long kib) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (panelmode::test::runRoleFromCommandLine(argc, argv, &exitCode)) return exitCode;
    signal(SIGPIPE, SIG_IGN);

    Options options;
    if (!parseOptions(argc, argv, &options)) {
        fprintf(stderr,
                "usage: panelmode_scale [--senders N<=1024] [--reports M<=65536] "
                "[--timeout SECONDS]\n");
        return 2;
    }
    panelmode::test::TempDir dir("panelmode-scale");
    if (dir.path().empty()) return 1;

    std::unique_ptr<ChildProcess> host =
            startRole(kScaleHostRole,
                      {std::to_string(options.senders), std::to_string(options.reports),
                       std::to_string(options.timeoutSeconds)},
                      dir.path());
    if (host == nullptr || !host->waitForLine("READY", std::chrono::seconds(20))) {
        fprintf(stderr, "panelmode_scale: the host did not start\n");
        return 1;
    }

    // Every reporter reads the same pipe: closing its write end starts them all at once.
    int goFds[2];
    if (pipe2(goFds, O_CLOEXEC) != 0) {
        perror("panelmode_scale: pipe");
        return 1;
    }
    UniqueFd goRead(goFds[0]);
    UniqueFd goWrite(goFds[1]);
    std::vector<std::unique_ptr<ChildProcess>> reporters;
    for (int id = 0; id < options.senders; ++id) {
        reporters.push_back(startRole(kReporterRole,
                                      {std::to_string(id), std::to_string(options.reports)},
                                      dir.path(), goRead.get()));
        if (reporters.back() == nullptr) return 1;
    }
    goRead.reset();
    for (auto& reporter : reporters) {
        if (!reporter->waitForLine("READY", std::chrono::seconds(60))) {
            fprintf(stderr, "panelmode_scale: reporter %d did not connect\n",
                    static_cast<int>(reporter->pid()));
            return 1;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    goWrite.reset();
    std::string line;
    bool haveResult = false;
    const auto deadline = start + std::chrono::seconds(options.timeoutSeconds + 10);
    while (!haveResult) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !host->readLine(&line, left)) break;
        haveResult = line.rfind("RESULT ", 0) == 0;
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!haveResult) {
        fprintf(stderr, "panelmode_scale: no result from the host\n");
        return 1;
    }

    int failedReporters = 0;
    for (auto& reporter : reporters) {
        if (reporter->stop(std::chrono::seconds(30)) != 0) ++failedReporters;
    }
    const int hostExit = host->stop(std::chrono::seconds(30));

    const auto fields = parseResult(line);
    const long long expected = static_cast<long long>(options.senders) * options.reports;
    const long long delivered = number(fields, "delivered");
    const long long violations = number(fields, "violations");
    const long long gaps = number(fields, "gaps");
    const long long foreign = number(fields, "foreign");
    const long long hwmBefore = number(fields, "hwm_before");
    const long long hwmHalf = number(fields, "hwm_half");
    const long long hwmAfter = number(fields, "hwm_after");
    // Flat: what the second half of the reports added to the peak stays within 5% (the first
    // half also pays for the connections, threads and buffers of the run).
    const bool flat = hwmHalf > 0 && hwmAfter <= hwmHalf + hwmHalf / 20;

    printf("panelmode_scale: %d reporting processes x %d reports to one host\n", options.senders,
           options.reports);
    printf("  delivered          %lld of %lld%s\n", delivered, expected,
           foreign > 0 ? (" (+" + std::to_string(foreign) + " from unknown senders)").c_str() : "");
    printf("  order violations   %lld (senders: %s), sequence gaps %lld\n", violations,
           fields.count("violators") ? fields.at("violators").c_str() : "?", gaps);
    printf("  host peak RSS      before %s, at half %s, after %s (%s)\n",
           mebibytes(hwmBefore).c_str(), mebibytes(hwmHalf).c_str(), mebibytes(hwmAfter).c_str(),
           flat ? "flat" : "GREW");
    printf("  host RSS           before %s, after %s\n",
           mebibytes(number(fields, "rss_before")).c_str(),
           mebibytes(number(fields, "rss_after")).c_str());
    printf("  total time         %.3f s (%.0f reports/s)\n", seconds,
           static_cast<double>(delivered) / seconds);
    if (delivered > 0) {
        const double perReport = 1.0 / static_cast<double>(delivered);
        printf("  host cost          %.2f us of CPU and %.3f context switches per report "
               "(%.3f of them forced)\n",
               static_cast<double>(number(fields, "cpu_us")) * perReport,
               static_cast<double>(number(fields, "switches") + number(fields, "forced_switches")) *
                       perReport,
               static_cast<double>(number(fields, "forced_switches")) * perReport);
    }
    if (failedReporters > 0) printf("  reporters failed   %d\n", failedReporters);
    if (hostExit != 0) printf("  host exit          %d\n", hostExit);
    const bool good = delivered == expected && violations == 0 && gaps == 0 && foreign == 0 &&
                      failedReporters == 0 && hostExit == 0;
    printf("%s\n", good ? "  all delivered, in order" : "  FAILED");
    return good ? 0 : 1;
}
