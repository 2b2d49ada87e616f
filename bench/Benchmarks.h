// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <benchmark/benchmark.h>

namespace panelmode::bench {

// The repeated texture report of a connected client, and its baseline.
void BM_NotifyTextureRepeat(benchmark::State& state);
void BM_Baseline_TwoLocksAndRef(benchmark::State& state);

// range(0) threads of this client reporting at once: the longest and the 99th-percentile call
// (ConcurrentReportBenchmarks.cpp).
void BM_ConcurrentReports(benchmark::State& state);

// One-way setValue() throughput, counted at the host, and its raw-socket baseline.
void BM_OneWaySetValue(benchmark::State& state);
void BM_Baseline_SeqpacketOneWay(benchmark::State& state);

// One-way calls of 1 MiB to a host that only counts them, and the same bytes in 64 KiB
// datagrams on a raw socket (LargeMessageBenchmarks.cpp).
void BM_OneWayLargeCalls(benchmark::State& state);
void BM_Baseline_SeqpacketLargeOneWay(benchmark::State& state);

// A report's round trip through the host's callback, and its raw-socket baseline.
void BM_ReportToCallback(benchmark::State& state);
void BM_Baseline_SeqpacketPingPong(benchmark::State& state);

// pingBinder() to a host process: a two-way call and its reply, nothing else.
void BM_Ping(benchmark::State& state);

// The same report paths and ping over the platform's own RPC transport (PlatformPeer.h), where
// the build has it.
void BM_Platform_OneWaySetValue(benchmark::State& state);
void BM_Platform_ReportToCallback(benchmark::State& state);
void BM_Platform_Ping(benchmark::State& state);

// setMode() on three nodes, and the same three writes done with stdio.
void BM_SetMode(benchmark::State& state);
void BM_Baseline_ThreeStdioWrites(benchmark::State& state);

// msgHandler() with no state change; the variant runs it after range(0) state-changing reports
// have gone through the same object.
void BM_MsgHandler(benchmark::State& state);
void BM_MsgHandler_AfterReports(benchmark::State& state);

// The one-way benchmarks send batches of this many calls, each acknowledged by the host once
// it has handled the whole batch.
inline constexpr size_t kOneWayBatch = 256;

// Records the allocations the benchmark thread made as the counter "allocs_per_iter", or
// labels the run when this build cannot count them.
void reportAllocations(benchmark::State& state, uint64_t allocations);

}  // namespace panelmode::bench
