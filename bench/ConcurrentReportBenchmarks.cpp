// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Many threads of one connected client reporting at once to the panel host: how long a single
// report call can take while the others report too (the connection's lock, and what is done
// while it is held). A compositor's frame is 8-16 ms: a report must never take a good part of
// one.

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <panelmode/PanelKinds.h>

#include "Benchmarks.h"
#include "PanelModeService.h"
#include "Peers.h"

namespace panelmode::bench {

namespace {

constexpr int kReportsPerThread = 2000;

// Each thread's calls' durations, in nanoseconds.
void reportFromThread(int index, std::atomic<bool>* go, std::vector<int64_t>* durations,
                      std::atomic<int64_t>* pending) {
    durations->reserve(kReportsPerThread);
    while (!go->load(std::memory_order_acquire)) std::this_thread::yield();
    const int kind = index % kKindCount;
    for (int i = 0; i < kReportsPerThread; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const PanelModeService::ReportOutcome outcome = PanelModeService::report(kind, i % 2);
        const auto end = std::chrono::steady_clock::now();
        if (outcome == PanelModeService::ReportOutcome::kPendingBusy) ++*pending;
        durations->push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
}

}  // namespace

// range(0) threads, kReportsPerThread reports each, per iteration; the counters are the longest
// call and the 99th percentile over every call of the run, in milliseconds, and the share of
// calls left pending because the host's transport did not take them.
void BM_ConcurrentReports(benchmark::State& state) {
    if (Peers::instance().panelHost() == nullptr) {
        state.SkipWithError("the panel host did not start");
        return;
    }
    if (PanelModeService::getPanelModeService() == nullptr) {
        state.SkipWithError("the client did not connect to the panel host");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    std::vector<int64_t> all;
    std::atomic<int64_t> pending{0};
    for (auto _ : state) {
        std::vector<std::vector<int64_t>> durations(threads);
        std::vector<std::thread> workers;
        std::atomic<bool> go{false};
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(reportFromThread, t, &go, &durations[t], &pending);
        }
        go.store(true, std::memory_order_release);
        for (std::thread& worker : workers) worker.join();
        for (const auto& some : durations) all.insert(all.end(), some.begin(), some.end());
    }
    // What waits goes before the next benchmark, and the host's flags are off again.
    PanelModeService::waitForPendingReports(5000);
    for (int kind = 0; kind < kKindCount; ++kind) PanelModeService::report(kind, 0);
    PanelModeService::waitForPendingReports(5000);
    if (all.empty()) return;
    std::sort(all.begin(), all.end());
    const size_t p99 = std::min(all.size() - 1, all.size() * 99 / 100);
    state.counters["max_ms"] = static_cast<double>(all.back()) / 1e6;
    state.counters["p99_ms"] = static_cast<double>(all[p99]) / 1e6;
    // The share of calls that the host's transport did not take at once.
    state.counters["pending"] =
            static_cast<double>(pending.load()) / static_cast<double>(all.size());
    state.SetItemsProcessed(static_cast<int64_t>(all.size()));
}

}  // namespace panelmode::bench
