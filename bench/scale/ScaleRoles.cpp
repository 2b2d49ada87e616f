// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelScale"

#include "ScaleRoles.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include <panelmode/PanelMode.h>

#include "PanelModeService.h"

#include <LogHook.h>
#include <RoleIo.h>
#include <TestRoles.h>

#include "CountingPanelService.h"
#include "support/ProcessStatus.h"

namespace panelmode::bench {

namespace {

using test::announceReady;
using test::exitWhenInputCloses;
using test::waitForEndOfInput;
using test::waitUntilExit;

// Accepts an argument only when the whole text is a decimal number from low to high. For example,
// "12" passes for 1 to 32767, while "12x", an empty text, "0" and a missing argument are refused.
// *out is written only on success.
bool parseInt(const std::vector<std::string>& args, size_t index, int low, int high, int* out) {
    if (index >= args.size()) return false;
    char* end = nullptr;
    const long value = strtol(args[index].c_str(), &end, 10);
    if (end == args[index].c_str() || *end != '\0' || value < low || value > high) return false;
    *out = static_cast<int>(value);
    return true;
}

void ignoreVideoState(int /*state*/) {}

int host(const std::vector<std::string>& args) {
    int senders = 0, reports = 0, timeoutSeconds = 0;
    // The limits match the reporter's: ids run from 0 to 32766, so 32767 senders at most, and
    // reports are numbered from 0, so a count of kMaxSequence + 1 ends exactly at kMaxSequence.
    // The timeout is at most one day in seconds.
    if (!parseInt(args, 0, 1, 32767, &senders) ||
        !parseInt(args, 1, 1, kMaxSequence + 1, &reports) ||
        !parseInt(args, 2, 1, 86400, &timeoutSeconds)) {
        fprintf(stderr, "host: bad arguments\n");
        return 2;
    }
    test::discardLogLines(ANDROID_LOG_DEBUG);
    exitWhenInputCloses();
    PanelMode* panel = PanelMode::getInstance();
    panel->registerVideoCallback(ignoreVideoState);
    // Replaces the PanelService that getInstance() registered under the same name.
    android::sp<CountingPanelService> service = new CountingPanelService(panel, senders, reports);
    if (android::defaultServiceManager()->addService(android::String16(kPanelServiceName),
                                                     service) != android::NO_ERROR) {
        fprintf(stderr, "host: cannot register the counting service\n");
        return 1;
    }
    // The service is registered by now, so the pool's threads can take incoming calls while this
    // thread sleeps in waitForAll().
    android::ProcessState::self()->startThreadPool();
    // The baseline is read after the setup and before READY, so that a parent which starts its
    // reporters on READY gets none of their work counted in it.
    const MemoryStatus before = readMemoryStatus();
    const CpuUsage cpuBefore = readCpuUsage();
    announceReady();

    const CountingPanelService::Tally tally =
            service->waitForAll(std::chrono::seconds(timeoutSeconds));
    // Read before the RESULT line is formatted, which keeps the cost of printing out of the
    // figures.
    const MemoryStatus after = readMemoryStatus();
    const CpuUsage cpuAfter = readCpuUsage();
    // Memory is printed as absolute KiB readings, while CPU time and switches are differences:
    // readings of 40000 and 190000 microseconds give cpu_us=150000. An empty list of violators
    // becomes "none", so that each key has a value.
    printf("RESULT complete=%d delivered=%llu foreign=%llu violations=%llu gaps=%llu "
           "hwm_before=%lld hwm_half=%lld hwm_after=%lld rss_before=%lld rss_after=%lld "
           "cpu_us=%lld switches=%lld forced_switches=%lld violators=%s\n",
           tally.complete ? 1 : 0, static_cast<unsigned long long>(tally.delivered),
           static_cast<unsigned long long>(tally.foreign),
           static_cast<unsigned long long>(tally.violations),
           static_cast<unsigned long long>(tally.gaps), static_cast<long long>(before.peakRssKiB),
           static_cast<long long>(tally.atHalf.peakRssKiB),
           static_cast<long long>(after.peakRssKiB), static_cast<long long>(before.rssKiB),
           static_cast<long long>(after.rssKiB),
           static_cast<long long>(cpuAfter.cpuMicros - cpuBefore.cpuMicros),
           static_cast<long long>(cpuAfter.voluntarySwitches - cpuBefore.voluntarySwitches),
           static_cast<long long>(cpuAfter.involuntarySwitches - cpuBefore.involuntarySwitches),
           tally.sendersWithViolations.empty() ? "none" : tally.sendersWithViolations.c_str());
    // Standard output is fully buffered when it is a pipe. Without the flush the line could stay
    // in this process while it waits below.
    fflush(stdout);
    waitUntilExit();
}

int reporter(const std::vector<std::string>& args) {
    int id = 0, reports = 0;
    if (!parseInt(args, 0, 0, 32766, &id) || !parseInt(args, 1, 1, kMaxSequence + 1, &reports)) {
        fprintf(stderr, "reporter: bad arguments\n");
        return 2;
    }
    test::discardLogLines(ANDROID_LOG_DEBUG);
    android::sp<IPanelService> service = PanelModeService::getPanelModeService();
    // A missing service ends with 1 and bad arguments with 2, so the parent can tell them apart.
    if (service == nullptr) {
        fprintf(stderr, "reporter %d: no '%s'\n", id, kPanelServiceName);
        return 1;
    }
    // READY comes after the connection is made, so that connecting is no part of the sending
    // phase.
    announceReady();
    waitForEndOfInput();  // the start signal: every reporter's input ends at once
    // Through the connection's proxy itself: the notification functions keep only the newest
    // state of a kind while the host does not take them, and this run counts every call.
    for (int sequence = 0; sequence < reports; ++sequence) {
        // One call for each number, in rising order from this single thread; the report carries
        // both the id and the number.
        service->setValue(MSG_VIEW_VIDEO_STATE, encodeReport(id, sequence));
    }
    return 0;
}

const test::RoleRegistrar kRoles[] = {
        {kScaleHostRole, host},
        {kReporterRole, reporter},
};

}  // namespace

}  // namespace panelmode::bench
