// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "BudgetSummary.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

namespace panelmode::bench {

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// The pattern must take exactly one double. Text beyond 63 characters is cut off.
std::string format(const char* pattern, double a) {
    char text[64];
    snprintf(text, sizeof(text), pattern, a);
    return text;
}

// Takes seconds and picks the unit by size: 2.35e-8 becomes "23.5 ns", 4.5e-5 becomes "45000 ns",
// and from 100 microseconds on the unit changes, so 2.5e-4 becomes "250 us".
std::string nanoseconds(double seconds) {
    const double ns = seconds * 1e9;
    return ns < 100   ? format("%.1f ns", ns)
           : ns < 1e5 ? format("%.0f ns", ns)
                      : format("%.0f us", ns / 1e3);
}

// 2500000 becomes "2.50 M/s" and 850000 becomes "850 k/s".
std::string rate(double perSecond) {
    return perSecond >= 1e6 ? format("%.2f M/s", perSecond / 1e6)
                            : format("%.0f k/s", perSecond / 1e3);
}

}  // namespace

// SummarizingReporter passes in each group of runs as it is reported. Repetitions and their
// aggregates share a run name, so they compete for one entry in mFigures, and the rules below
// decide which of them stays.
void BudgetSummary::record(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string name = run.run_name.str();
        // This creates the entry even when the run is then skipped or failed. print() relies on
        // that to tell a failed benchmark from one that was not run, for which find() returns
        // null.
        Figures& figures = mFigures[name];
        if (run.error_occurred) {
            figures.error = run.error_message;
            continue;
        }
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // The median of repetitions wins over single runs; without repetitions a run is used.
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        // Repetitions may overwrite one another until the median arrives; after that only another
        // median replaces it.
        if (figures.fromMedian && !median) continue;
        // Guards the division below.
        if (run.iterations <= 0) continue;
        Figures updated;
        updated.fromMedian = median;
        // A single run holds the total: 0.5 s over 1000000 iterations is 500 ns each.
        updated.secondsPerIteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        // GetAdjustedRealTime() is in the run's own time unit, and the multiplier is the number of
        // those units in a second: 250 ns divided by 1e9 gives 2.5e-7 s.
        if (median) {
            // Aggregates hold the per-iteration value already.
            updated.secondsPerIteration =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        // A counter the run does not have leaves the default: 0 items per second, or -1 for
        // allocations and instructions, which print() reads as not counted.
        auto items = run.counters.find("items_per_second");
        if (items != run.counters.end()) updated.itemsPerSecond = items->second.value;
        auto allocations = run.counters.find("allocs_per_iter");
        if (allocations != run.counters.end()) {
            updated.allocationsPerIteration = allocations->second.value;
        }
        auto instructions = run.counters.find("instructions_per_iter");
        if (instructions != run.counters.end()) {
            updated.instructionsPerIteration = instructions->second.value;
        }
        // The entry is replaced as a whole, so its time and counters come from the same run.
        figures = updated;
    }
}

// Returns null for a name that was not recorded. The pointer leads into mFigures, so it sees what
// a later record() stores under that name.
const BudgetSummary::Figures* BudgetSummary::find(const std::string& name) const {
    auto it = mFigures.find(name);
    return it == mFigures.end() ? nullptr : &it->second;
}

// Judges the time budgets, the two throughput floors and msgHandler(), then shows the platform
// comparisons. A missed budget clears allMet; a benchmark that failed sets anyFailed, which is
// what main() turns into the exit code.
BudgetSummary::Outcome BudgetSummary::print(std::ostream& out) const {
    struct TimeBudget {
        const char* name;
        const char* baseline;
        double limit;  // at most this many times the baseline's time
    };
    // A limit is a ratio, so it carries over between machines: with a baseline of 20 ns, a limit
    // of 2.0 allows 40 ns.
    static const TimeBudget kTimeBudgets[] = {
            {"BM_NotifyTextureRepeat", "BM_Baseline_TwoLocksAndRef", 2.0},
            {"BM_ReportToCallback", "BM_Baseline_SeqpacketPingPong", 1.25},
            {"BM_SetMode", "BM_Baseline_ThreeStdioWrites", 1.25},
    };
    Outcome outcome;
    // Speaks only for budgets that could be compared: missing() does not touch it.
    bool& allMet = outcome.allMet;
    char line[512];
    out << "\nBudgets on this machine (real time; medians when repeated):\n";

    // Prints the line that stands in for a comparison. The temporary "failed: " string lives until
    // the snprintf() call is complete, so its c_str() is valid there.
    auto missing = [&](const char* name, const Figures* figures) {
        snprintf(line, sizeof(line), "  %-24s %s\n", name,
                 figures == nullptr ? "not run" : ("failed: " + figures->error).c_str());
        out << line;
        // Not run is what a filter leaves out; a benchmark that ran and failed is a failure.
        if (figures != nullptr) outcome.anyFailed = true;
    };
    // Must be true before any figure is read: it rules out both the null pointer and a recorded
    // error.
    auto usable = [](const Figures* f) { return f != nullptr && f->error.empty(); };

    for (const TimeBudget& budget : kTimeBudgets) {
        const Figures* measured = find(budget.name);
        const Figures* baseline = find(budget.baseline);
        // One line is printed per unusable pair, naming the measured benchmark first; the baseline
        // is named only when it alone is unusable.
        if (!usable(measured)) {
            missing(budget.name, measured);
            continue;
        }
        if (!usable(baseline)) {
            missing(budget.baseline, baseline);
            continue;
        }
        // For times lower is better: 30 ns against 20 ns is 1.50x, within a limit of 2.0 but over
        // one of 1.25.
        const double ratio = measured->secondsPerIteration / baseline->secondsPerIteration;
        const bool met = ratio <= budget.limit;
        allMet = allMet && met;
        snprintf(line, sizeof(line), "  %-24s %10s vs %-30s %10s  %5.2fx time    (<= %.2fx) %s\n",
                 budget.name, nanoseconds(measured->secondsPerIteration).c_str(), budget.baseline,
                 nanoseconds(baseline->secondsPerIteration).c_str(), ratio, budget.limit,
                 met ? "met" : "MISSED");
        out << line;
    }

    {
        const Figures* measured = find("BM_OneWaySetValue");
        const Figures* baseline = find("BM_Baseline_SeqpacketOneWay");
        if (!usable(measured)) {
            missing("BM_OneWaySetValue", measured);
        } else if (!usable(baseline)) {
            missing("BM_Baseline_SeqpacketOneWay", baseline);
        } else {
            // For throughput higher is better, so the test is turned round: 800 k/s against 1 M/s
            // is 0.80x and meets the floor.
            const double ratio = measured->itemsPerSecond / baseline->itemsPerSecond;
            // A floor: the goals that matter for it are against the platform's own transport.
            const bool met = ratio >= 0.70;
            allMet = allMet && met;
            snprintf(line, sizeof(line),
                     "  %-24s %10s vs %-30s %10s  %5.2fx items/s (>= 0.70x) %s\n",
                     "BM_OneWaySetValue", rate(measured->itemsPerSecond).c_str(),
                     "BM_Baseline_SeqpacketOneWay", rate(baseline->itemsPerSecond).c_str(), ratio,
                     met ? "met" : "MISSED");
            out << line;
        }
    }

    {
        const Figures* measured = find("BM_OneWayLargeCalls");
        const Figures* baseline = find("BM_Baseline_SeqpacketLargeOneWay");
        if (!usable(measured)) {
            missing("BM_OneWayLargeCalls", measured);
        } else if (!usable(baseline)) {
            missing("BM_Baseline_SeqpacketLargeOneWay", baseline);
        } else {
            // The items are printed as MiB/s without scaling, so both benchmarks must count one
            // item per MiB, whatever the size of their messages.
            const double ratio = measured->itemsPerSecond / baseline->itemsPerSecond;
            const bool met = ratio >= 0.5;
            allMet = allMet && met;
            snprintf(line, sizeof(line),
                     "  %-24s %6.0f MiB/s vs %-30s %6.0f MiB/s  %5.2fx     (>= 0.50x) %s\n",
                     "BM_OneWayLargeCalls", measured->itemsPerSecond,
                     "BM_Baseline_SeqpacketLargeOneWay", baseline->itemsPerSecond, ratio,
                     met ? "met" : "MISSED");
            out << line;
        }
    }

    // msgHandler: the same time whatever came before, and no allocation.
    std::vector<std::pair<std::string, const Figures*>> handlers;
    // rfind() from position 0 is a prefix test. It picks up the variants with their arguments,
    // such as BM_MsgHandler_AfterReports/1000, so a new argument joins the comparison by itself.
    // The pointers stay valid because print() does not change the map.
    for (const auto& [name, figures] : mFigures) {
        if (name == "BM_MsgHandler" || name.rfind("BM_MsgHandler_", 0) == 0) {
            handlers.emplace_back(name, &figures);
        }
    }
    if (handlers.empty()) {
        missing("BM_MsgHandler", nullptr);
    } else {
        // The starting values are extremes, so the first usable run replaces them.
        double fastest = INFINITY;
        double slowest = 0;
        double fewest = INFINITY;  // instructions per call
        double most = 0;
        bool allocationFree = true;
        bool counted = true;
        bool instructionsCounted = true;
        std::string times;
        for (const auto& [name, figures] : handlers) {
            if (!usable(figures)) {
                missing(name.c_str(), figures);
                continue;
            }
            fastest = std::min(fastest, figures->secondsPerIteration);
            slowest = std::max(slowest, figures->secondsPerIteration);
            // One run without a count is enough to give up on instructions for all of them. Its -1
            // still enters fewest and most below, but those are not used once this flag is false.
            if (figures->instructionsPerIteration < 0) instructionsCounted = false;
            fewest = std::min(fewest, figures->instructionsPerIteration);
            most = std::max(most, figures->instructionsPerIteration);
            if (figures->allocationsPerIteration < 0) counted = false;
            // An uncounted -1 clears this flag too, which is why the output tests counted first
            // and prints "not counted" rather than "some".
            if (figures->allocationsPerIteration != 0) allocationFree = false;
            // substr(3) drops the "BM_" prefix.
            times += (times.empty() ? "" : ", ") + name.substr(3) + " " +
                     nanoseconds(figures->secondsPerIteration);
        }
        // Constant is judged by what was counted, which timer noise on a shared machine cannot
        // move: the instructions per call (within 2%, the loop's share and rounding) where the
        // machine counts them, else the allocations per call (none before any report and
        // after a million alike). The time spread is shown, not judged.
        const bool constant = instructionsCounted ? most <= fewest * 1.02 : counted;
        // With 1000 instructions in the cheapest run, 1015 in the dearest is constant and 1030 is
        // not. Allocations must be counted and zero in either case, so a build that cannot count
        // them does not meet this budget.
        const bool met = constant && allocationFree && counted;
        allMet = allMet && met;
        // Written straight to the stream, since the list of times grows with the number of
        // variants and could outgrow the line buffer. A slowest run of 50 ns against a fastest of
        // 40 ns shows as 25.0%.
        out << "  BM_MsgHandler            " << times << " (time spread "
            << format("%.1f%%", (slowest / fastest - 1) * 100) << ", not judged)\n";
        std::string by = instructionsCounted ? format("%.0f", fewest) + "-" + format("%.0f", most) +
                                                       " instructions per call"
                                             : std::string("instructions not counted here");
        snprintf(line, sizeof(line), "  %-24s %s, allocations per call: %s (constant, none) %s\n",
                 "", by.c_str(),
                 !counted         ? "not counted"
                 : allocationFree ? "0"
                                  : "some",
                 met ? "met" : "MISSED");
        out << line;
    }
    // The platform's RPC transport beside the layer, where the build has the platform peer:
    // shown, not judged (the layer's goals against it are the layer's own).
    struct PeerComparison {
        const char* layer;
        const char* platform;
        bool byItems;  // items per second, else time per iteration
    };
    // The platform's figure is divided by the layer's, the reverse of the budgets above. The layer
    // is ahead when an items ratio is below 1 or a time ratio is above 1: 200 k/s against the
    // layer's 400 k/s shows as 0.50x.
    static const PeerComparison kPeerComparisons[] = {
            {"BM_OneWaySetValue", "BM_Platform_OneWaySetValue", true},
            {"BM_ReportToCallback", "BM_Platform_ReportToCallback", false},
            {"BM_Ping", "BM_Platform_Ping", false},
    };
    // Delays the heading until a platform result turns up, so a run without any prints no empty
    // section.
    bool headed = false;
    for (const PeerComparison& comparison : kPeerComparisons) {
        const Figures* layer = find(comparison.layer);
        const Figures* platform = find(comparison.platform);
        if (platform == nullptr) continue;  // not built, or filtered out
        if (!headed) {
            out << "Platform RPC transport (not judged):\n";
            headed = true;
        }
        // Not being judged covers the ratio only: a platform benchmark that failed still sets
        // anyFailed through missing().
        if (!usable(platform)) {
            missing(comparison.platform, platform);
            continue;
        }
        if (!usable(layer)) {
            missing(comparison.layer, layer);
            continue;
        }
        if (comparison.byItems) {
            snprintf(line, sizeof(line), "  %-28s %10s vs %-24s %10s  %5.2fx items/s\n",
                     comparison.platform, rate(platform->itemsPerSecond).c_str(), comparison.layer,
                     rate(layer->itemsPerSecond).c_str(),
                     platform->itemsPerSecond / layer->itemsPerSecond);
        } else {
            snprintf(line, sizeof(line), "  %-28s %10s vs %-24s %10s  %5.2fx time\n",
                     comparison.platform, nanoseconds(platform->secondsPerIteration).c_str(),
                     comparison.layer, nanoseconds(layer->secondsPerIteration).c_str(),
                     platform->secondsPerIteration / layer->secondsPerIteration);
        }
        out << line;
    }
    return outcome;
}

}  // namespace panelmode::bench
