// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// panelmode_bench: the library's hot paths against what this machine can do at best (see
// bench/README.md). Run without arguments for a table and the budget summary; the usual
// Google Benchmark flags apply (--benchmark_format=json, --benchmark_out=FILE, ...). Peers of
// the benchmarks are this program again, started as "panelmode_bench --role NAME ...".

#define LOG_TAG "PanelBench"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <LogHook.h>
#include <TestRoles.h>

#include "AllocationCounter.h"
#include "Benchmarks.h"
#include "BudgetSummary.h"
#include "Peers.h"
#include "PlatformPeer.h"

namespace {

using namespace panelmode::bench;

void registerBenchmarks() {
    // Each baseline runs right before the benchmark it is compared with. The cross-process
    // ones are compared by real time (the summary reads it), and count their items per second
    // by the wall clock themselves: UseRealTime() would rename them ".../real_time".
    benchmark::RegisterBenchmark("BM_Baseline_TwoLocksAndRef", BM_Baseline_TwoLocksAndRef);
    benchmark::RegisterBenchmark("BM_NotifyTextureRepeat", BM_NotifyTextureRepeat);
    benchmark::RegisterBenchmark("BM_ConcurrentReports", BM_ConcurrentReports)
            ->Arg(16)
            ->Arg(64)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Baseline_SeqpacketOneWay", BM_Baseline_SeqpacketOneWay);
    benchmark::RegisterBenchmark("BM_OneWaySetValue", BM_OneWaySetValue);
    benchmark::RegisterBenchmark("BM_Baseline_SeqpacketLargeOneWay",
                                 BM_Baseline_SeqpacketLargeOneWay);
    benchmark::RegisterBenchmark("BM_OneWayLargeCalls", BM_OneWayLargeCalls);
    if (PlatformPeer::available()) {
        benchmark::RegisterBenchmark("BM_Platform_OneWaySetValue", BM_Platform_OneWaySetValue);
    }
    benchmark::RegisterBenchmark("BM_Baseline_SeqpacketPingPong", BM_Baseline_SeqpacketPingPong);
    benchmark::RegisterBenchmark("BM_ReportToCallback", BM_ReportToCallback);
    if (PlatformPeer::available()) {
        benchmark::RegisterBenchmark("BM_Platform_ReportToCallback", BM_Platform_ReportToCallback);
    }
    benchmark::RegisterBenchmark("BM_Ping", BM_Ping);
    if (PlatformPeer::available()) {
        benchmark::RegisterBenchmark("BM_Platform_Ping", BM_Platform_Ping);
    }
    benchmark::RegisterBenchmark("BM_Baseline_ThreeStdioWrites", BM_Baseline_ThreeStdioWrites);
    benchmark::RegisterBenchmark("BM_SetMode", BM_SetMode);
    benchmark::RegisterBenchmark("BM_MsgHandler", BM_MsgHandler);
    benchmark::RegisterBenchmark("BM_MsgHandler_AfterReports", BM_MsgHandler_AfterReports)
            ->Arg(1000)
            ->Arg(1000000);
}

// The display format asked for on the command line (Google Benchmark's own flag).
std::string displayFormat(int argc, char** argv) {
    std::string format = "console";
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--benchmark_format=", 19) == 0) format = argv[i] + 19;
    }
    return format;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    // The peers' roles (BenchRoles.h).
    if (panelmode::test::runRoleFromCommandLine(argc, argv, &exitCode)) return exitCode;

    // A peer that has gone away makes a send fail instead of ending this process.
    signal(SIGPIPE, SIG_IGN);
    panelmode::test::discardLogLines(ANDROID_LOG_DEBUG);
    Peers& peers = Peers::instance();
    if (peers.clientServiceDir().empty()) return 1;
    // Before any binder use: the library's client connection looks the host up here.
    setenv("BINDER_SERVICE_DIR", peers.clientServiceDir().c_str(), 1);
    if (!AllocationCount::available()) {
        std::cerr << "panelmode_bench: allocations are not counted in this build\n";
    }

    const std::string format = displayFormat(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerBenchmarks();

    if (format != "console" && format != "json") {
        // Other formats (csv) are Google Benchmark's own, without the summary.
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        peers.shutdown();
        PlatformPeer::instance().shutdown();
        return 0;
    }
    BudgetSummary summary;
    std::unique_ptr<benchmark::BenchmarkReporter> reporter;
    if (format == "json") {
        reporter = std::make_unique<SummarizingReporter<benchmark::JSONReporter>>(&summary);
    } else {
        const auto options = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                   : benchmark::ConsoleReporter::OO_Tabular;
        reporter = std::make_unique<SummarizingReporter<benchmark::ConsoleReporter>>(&summary,
                                                                                     options);
    }
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    benchmark::Shutdown();
    peers.shutdown();
    PlatformPeer::instance().shutdown();
    // A missed budget is a finding, not a failure; a benchmark that could not run is.
    const BudgetSummary::Outcome outcome =
            summary.print(format == "console" ? std::cout : std::cerr);
    return outcome.anyFailed ? 1 : 0;
}
