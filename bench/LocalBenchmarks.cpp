// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The host process's own calls: setMode() writing three nodes, and msgHandler() for a report
// that changes nothing.

#include <linux/perf_event.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include <panelmode/PanelMode.h>

#include "AllocationCounter.h"
#include "Benchmarks.h"
#include "PanelNodes.h"
#include "Peers.h"

namespace panelmode::bench {

namespace {

uint64_t sCallbacks = 0;  // callbacks the local PanelMode made
uint64_t sReports = 0;    // state-changing reports made to it so far
int sViewOn = 0;

void countCallback(int /*state*/) {
    ++sCallbacks;
}

// Brings the local PanelMode to `total` state-changing reports in all (each runs the callback
// and logs), ending with the video off. Kept out of line, so that a profile tells its calls of
// msgHandler() from the measured ones.
__attribute__((noinline)) void makeReportsUpTo(PanelMode* panel, uint64_t total) {
    while (sReports < total || sViewOn != 0) {
        sViewOn ^= 1;
        panel->msgHandler(MSG_VIEW_VIDEO_STATE, sViewOn);
        ++sReports;
    }
}

bool writeText(const std::string& path, const char* text) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const size_t length = strlen(text);
    const bool written = fwrite(text, 1, length, file) == length;
    return fclose(file) == 0 && written;
}

// Counts the instructions this thread runs in user space, where the machine has a hardware
// counter for them (virtual machines often have none: then ok() is false).
class InstructionCount {
public:
    InstructionCount() {
        perf_event_attr attr{};
        attr.size = sizeof(attr);
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        mFd = static_cast<int>(
                syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    ~InstructionCount() {
        if (mFd >= 0) close(mFd);
    }
    bool ok() const { return mFd >= 0; }
    uint64_t read() const {
        uint64_t value = 0;
        if (mFd < 0 || ::read(mFd, &value, sizeof(value)) != sizeof(value)) return 0;
        return value;
    }

private:
    int mFd = -1;
};

void runMsgHandler(benchmark::State& state, uint64_t reportsBefore) {
    PanelMode* panel = Peers::instance().localPanel();
    if (panel == nullptr) {
        state.SkipWithError("no local PanelMode");
        return;
    }
    panel->registerVideoCallback(countCallback);
    makeReportsUpTo(panel, reportsBefore);
    const uint64_t callbacksBefore = sCallbacks;
    if (panel->msgHandler(MSG_SF_SINGLE_LAYER, 0) != 0) {
        state.SkipWithError("msgHandler refused the report");
        return;
    }
    uint64_t allocations = 0;
    InstructionCount instructions;
    const uint64_t instructionsBefore = instructions.read();
    {
        AllocationCount count;
        for (auto _ : state) {
            benchmark::DoNotOptimize(panel->msgHandler(MSG_SF_SINGLE_LAYER, 0));
        }
        allocations = count.count();
    }
    // What noise cannot move, for the judgement of "constant": the instructions per call where
    // they can be counted (the loop's own few included), else the allocations per call.
    if (instructions.ok() && state.iterations() > 0) {
        state.counters["instructions_per_iter"] =
                static_cast<double>(instructions.read() - instructionsBefore) /
                static_cast<double>(state.iterations());
    }
    if (sCallbacks != callbacksBefore) {
        state.SkipWithError("a report that changes nothing ran the callback");
        return;
    }
    state.counters["reports_before"] = static_cast<double>(sReports);
    reportAllocations(state, allocations);
}

}  // namespace

void BM_SetMode(benchmark::State& state) {
    PanelMode* panel = Peers::instance().localPanel();
    if (panel == nullptr) {
        state.SkipWithError("no local PanelMode with the three mode nodes");
        return;
    }
    int mode = 0;
    uint64_t allocations = 0;
    {
        AllocationCount count;
        for (auto _ : state) {
            mode = (mode + 1) % kModeCount;
            if (panel->setMode(static_cast<panel_mode_type>(mode)) != 0) {
                state.SkipWithError("setMode failed");
                return;
            }
        }
        allocations = count.count();
    }
    if (!nodesHoldMode(mode)) {
        state.SkipWithError("the nodes do not hold the last mode's values");
        return;
    }
    state.SetLabel("nodes on " + nodeFileSystem());
    reportAllocations(state, allocations);
}

void BM_Baseline_ThreeStdioWrites(benchmark::State& state) {
    if (Peers::instance().localPanel() == nullptr) {
        state.SkipWithError("no mode nodes");
        return;
    }
    const std::string hbm = nodePath(PARAM_HBM);
    const std::string cabc = nodePath(PARAM_CABC);
    const std::string acl = nodePath(PARAM_ACL);
    int mode = 0;
    uint64_t allocations = 0;
    {
        AllocationCount count;
        for (auto _ : state) {
            mode = (mode + 1) % kModeCount;
            const ModeTexts& texts = kModeTexts[mode];
            if (!writeText(hbm, texts.hbm) || !writeText(cabc, texts.cabc) ||
                !writeText(acl, texts.acl)) {
                state.SkipWithError("a write failed");
                return;
            }
        }
        allocations = count.count();
    }
    if (!nodesHoldMode(mode)) {
        state.SkipWithError("the nodes do not hold the last mode's values");
        return;
    }
    state.SetLabel("nodes on " + nodeFileSystem());
    reportAllocations(state, allocations);
}

void BM_MsgHandler(benchmark::State& state) {
    runMsgHandler(state, 0);
}

void BM_MsgHandler_AfterReports(benchmark::State& state) {
    runMsgHandler(state, static_cast<uint64_t>(state.range(0)));
}

}  // namespace panelmode::bench
