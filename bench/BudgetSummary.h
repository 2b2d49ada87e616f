// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace panelmode::bench {

// Collects the runs of a benchmark program and prints each benchmark against its baseline and
// its budget on this machine.
class BudgetSummary {
public:
    void record(const std::vector<benchmark::BenchmarkReporter::Run>& runs);
    struct Outcome {
        bool allMet = true;      // every budget met
        bool anyFailed = false;  // a benchmark ran and failed
    };
    // Prints the table.
    Outcome print(std::ostream& out) const;

private:
    struct Figures {
        double secondsPerIteration = 0;  // real time
        double itemsPerSecond = 0;
        double allocationsPerIteration = -1;   // -1: not counted
        double instructionsPerIteration = -1;  // -1: not counted
        std::string error;
        bool fromMedian = false;
    };
    const Figures* find(const std::string& name) const;

    std::map<std::string, Figures> mFigures;
};

// A display reporter of the kind Base (ConsoleReporter, JSONReporter, CSVReporter) that also
// feeds a BudgetSummary.
template <typename Base>
class SummarizingReporter : public Base {
public:
    template <typename... Args>
    explicit SummarizingReporter(BudgetSummary* summary, Args&&... args)
        : Base(std::forward<Args>(args)...), mSummary(summary) {}

    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        mSummary->record(runs);
        Base::ReportRuns(runs);
    }

private:
    BudgetSummary* mSummary;
};

}  // namespace panelmode::bench
