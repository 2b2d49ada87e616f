// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// What the hostile-peer suites share: the host and its reporters (HostileRoles.cpp) as a test
// sees them, the bounds they are held to, and the figures they print.

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostileProtocol.h"
#include "TempDir.h"

namespace panelmode::test {

constexpr std::chrono::seconds kTimeout(20);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define HOSTILE_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define HOSTILE_TSAN 1
#endif

#if defined(HOSTILE_ASAN) || defined(HOSTILE_TSAN)
constexpr int64_t kSlowdown = 8;
#else
constexpr int64_t kSlowdown = 1;
#endif
// ASan keeps freed memory in quarantine, and TSan adds shadow memory for every page the heap
// touches, so RSS says nothing about the layer's bound under either.
#if defined(HOSTILE_ASAN) || defined(HOSTILE_TSAN)
constexpr bool kRssMeansMemoryHeld = false;
#else
constexpr bool kRssMeansMemoryHeld = true;
#endif

// A one-way call hands its message to the socket or to the connection's queue and returns: it
// takes microseconds, and the figures printed show it. The bounds asserted are what a user
// would call "never waits" (a call that waited for the host took seconds), with room for a
// loaded machine that does not run the process for a while (sanitizer builds get more).
constexpr int64_t kCallBoundUs = 200 * 1000 * kSlowdown;
constexpr int64_t kLookupBoundUs = 300 * 1000 * kSlowdown;

using Fields = std::map<std::string, long>;

// The KEY=VALUE fields of the last line of `output` that starts with `prefix`.
inline Fields lastLine(const std::string& output, const std::string& prefix) {
    Fields fields;
    const size_t at = output.rfind(prefix);
    if (at == std::string::npos) return fields;
    std::istringstream line(output.substr(at, output.find('\n', at) - at));
    std::string word;
    while (line >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) {
            fields[word.substr(0, equals)] = std::atol(word.c_str() + equals + 1);
        }
    }
    return fields;
}

// The times (ms, CLOCK_MONOTONIC) at which lines "<prefix><sequence> <ms>" were said.
inline std::map<long, long> timesByNumber(const std::string& output, const std::string& prefix) {
    std::map<long, long> times;
    size_t at = 0;
    while ((at = output.find(prefix, at)) != std::string::npos) {
        long number = 0;
        long ms = 0;
        if (sscanf(output.c_str() + at + prefix.size(), "%ld %ld", &number, &ms) == 2) {
            times[number] = ms;
        }
        at += prefix.size();
    }
    return times;
}

// Prints what a case measured, for the record (docs/reliability.md quotes these lines).
inline void printFigures(const std::string& what, const Fields& fields) {
    std::string text = "[ figures  ] " + what + ":";
    for (const auto& [key, value] : fields) text += " " + key + "=" + std::to_string(value);
    printf("%s\n", text.c_str());
}

class HostilePeerTest : public ::testing::Test {
public:
    std::unique_ptr<ChildProcess> startHost(const std::vector<std::string>& options = {},
                                            const test::Environment& env = {}) {
        auto host = ChildProcess::startRole("hostile_host", options, env);
        if (host == nullptr || !host->waitForOutput(kHostReady, kTimeout)) {
            ADD_FAILURE() << "host did not start: " << (host ? host->output() : "");
            return nullptr;
        }
        return host;
    }

    Fields stats(ChildProcess* host) {
        const size_t before = host->countOutput("DONE stats");
        EXPECT_TRUE(host->writeLine("stats"));
        EXPECT_TRUE(host->waitForOutput("DONE stats", kTimeout, before + 1)) << host->output();
        return lastLine(host->output(), "STATS ");
    }

    // Has `reporter` send `count` reports, `intervalMs` apart, and returns its RESULT fields.
    Fields send(ChildProcess* reporter, int count, int intervalMs) {
        const size_t before = reporter->countOutput("RESULT ");
        EXPECT_TRUE(reporter->writeLine("send " + std::to_string(count) + " " +
                                        std::to_string(intervalMs)));
        EXPECT_TRUE(reporter->waitForOutput("RESULT ", kTimeout, before + 1)) << reporter->output();
        return lastLine(reporter->output(), "RESULT ");
    }

    // Waits until the host has run `count` reports of `sender` (its "GOOD" lines).
    bool waitForGood(ChildProcess* host, int sender, size_t count) {
        return host->waitForOutput("GOOD " + std::to_string(sender) + " ", kTimeout, count);
    }

    static void expectCallsNeverWaited(const Fields& result) {
        EXPECT_LE(result.at("max_call_us"), kCallBoundUs) << "a one-way call waited";
        EXPECT_LE(result.at("lookup_us"), kLookupBoundUs) << "the lookup waited";
    }

    test::ScopedServiceDir mServiceDir;
};

// How long after its call each of the reporter's reports ran (ms), by sequence number, from
// the reporter's "SENT" lines and the host's "GOOD" lines; the worst in *worst.
inline std::map<long, long> reportDelays(const std::string& reporterOutput,
                                         const std::string& hostOutput, int sender, long* worst) {
    const auto sent = timesByNumber(reporterOutput, "SENT ");
    const auto ran = timesByNumber(hostOutput, "GOOD " + std::to_string(sender) + " ");
    std::map<long, long> delays;
    *worst = 0;
    for (const auto& [sequence, at] : sent) {
        auto it = ran.find(sequence);
        if (it == ran.end()) continue;
        delays[sequence] = it->second - at;
        *worst = std::max(*worst, it->second - at);
    }
    return delays;
}

// The most a report of the well-behaved reporter may run after its call while hostile peers
// work beside it: the goal, 1 s (measured: 1 to 12 ms; sanitizer builds get more). A reporter
// that waited for the hostile peers' memory or turns would wait seconds.
inline constexpr long kReportBoundMs = 1000 * kSlowdown;

// Has `reporter` (sender 0) send 20 reports 50 ms apart and checks that each ran within
// kReportBoundMs of its call, in order; returns the worst delay.
inline long expectReportsRunSoon(HostilePeerTest* test, ChildProcess* host,
                                 ChildProcess* reporter) {
    const Fields result = test->send(reporter, 20, 50);
    HostilePeerTest::expectCallsNeverWaited(result);
    EXPECT_EQ(result.at("ok"), 20);
    EXPECT_TRUE(test->waitForGood(host, 0, 20)) << "only " << host->countOutput("GOOD 0 ");
    long worst = 0;
    const auto delays = reportDelays(reporter->output(), host->output(), 0, &worst);
    EXPECT_EQ(delays.size(), 20u);
    for (const auto& [sequence, delay] : delays) {
        EXPECT_LE(delay, kReportBoundMs) << "report " << sequence;
    }
    return worst;
}

}  // namespace panelmode::test
