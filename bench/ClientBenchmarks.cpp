// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The reporting side in a client process: the cost of a texture report that repeats the state
// last sent, which the library skips without sending.

#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <panelmode/PanelNotify.h>

#include "AllocationCounter.h"
#include "Benchmarks.h"
#include "PanelModeService.h"
#include "Peers.h"

namespace panelmode::bench {

namespace {

class Counted : public android::RefBase {};

}  // namespace

void reportAllocations(benchmark::State& state, uint64_t allocations) {
    if (!AllocationCount::available()) {
        state.SetLabel("allocations not counted in this build");
        return;
    }
    state.counters["allocs_per_iter"] = benchmark::Counter(static_cast<double>(allocations),
                                                           benchmark::Counter::kAvgIterations);
}

// Both benchmarks run in a connected client, whose binder threads exist: with a second thread
// in the process, glibc's mutexes take the slower multi-threaded path (about 23 ns a pair here
// instead of 8), so the baseline must not run in a process with one thread.
bool connectClient(benchmark::State& state) {
    if (Peers::instance().panelHost() == nullptr) {
        state.SkipWithError("the panel host did not start");
        return false;
    }
    if (PanelModeService::getPanelModeService() == nullptr) {
        state.SkipWithError("the client did not connect to the panel host");
        return false;
    }
    return true;
}

void BM_NotifyTextureRepeat(benchmark::State& state) {
    if (!connectClient(state)) return;
    // Sent once: from now on the host knows 1, and every repeat is skipped.
    iPanelNotifyTextureVideoState(1);
    uint64_t allocations = 0;
    {
        AllocationCount count;
        for (auto _ : state) iPanelNotifyTextureVideoState(1);
        allocations = count.count();
    }
    // Sent: the host's texture flag is off again for the other benchmarks.
    iPanelNotifyTextureVideoState(0);
    reportAllocations(state, allocations);
}

void BM_Baseline_TwoLocksAndRef(benchmark::State& state) {
    if (!connectClient(state)) return;
    android::Mutex first;
    android::Mutex second;
    android::sp<Counted> held = new Counted();
    uint64_t allocations = 0;
    {
        AllocationCount count;
        for (auto _ : state) {
            { android::Mutex::Autolock lock(first); }
            { android::Mutex::Autolock lock(second); }
            android::sp<Counted> ref = held;
            benchmark::DoNotOptimize(ref.get());
        }
        allocations = count.count();
    }
    reportAllocations(state, allocations);
}

}  // namespace panelmode::bench
