// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The report paths over the platform's own RPC transport (PlatformPeer.h), beside the host
// binder layer's: the same operations, from a reporting process of the platform peer to its
// hosts. This process times each batch by the wall clock, as it times the layer's benchmarks;
// a batch costs one more raw datagram round trip (the command and its answer) than its calls.

#define LOG_TAG "PanelBench"

#include <chrono>

#include "Benchmarks.h"
#include "PlatformPeer.h"

namespace panelmode::bench {

namespace {

using namespace platform_peer;

// Round trips per command: one command's own round trip is then under 2% of the figure.
constexpr uint32_t kRoundTripBatch = 64;

}  // namespace

void BM_Platform_OneWaySetValue(benchmark::State& state) {
    static_assert(kOneWayBatch % PlatformPeer::kCountBatch == 0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!PlatformPeer::instance().run(kOneWaySetValue, kOneWayBatch)) {
            state.SkipWithError("the platform peer did not run the batch");
            return;
        }
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double items = static_cast<double>(state.iterations()) * kOneWayBatch;
    state.counters["items_per_second"] = benchmark::Counter(seconds > 0 ? items / seconds : 0);
}

// One iteration is one round trip; they run in commands of kRoundTripBatch.
void runRoundTrips(benchmark::State& state, Operation operation) {
    while (state.KeepRunningBatch(kRoundTripBatch)) {
        if (!PlatformPeer::instance().run(operation, kRoundTripBatch)) {
            state.SkipWithError("the platform peer did not run the round trips");
            return;
        }
    }
}

void BM_Platform_ReportToCallback(benchmark::State& state) {
    runRoundTrips(state, kReportToCallback);
}

void BM_Platform_Ping(benchmark::State& state) {
    runRoundTrips(state, kPing);
}

}  // namespace panelmode::bench
