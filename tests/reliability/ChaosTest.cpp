// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The host is killed with SIGKILL and started again, over and over, while eight reporting
// processes stream reports. Every reporter must follow each host: reconnect and deliver what it
// sent before its marker, log the end of each connection once, keep its descriptors and never
// crash; after the last restart, its next report must reach the host.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RoleProtocol.h"
#include "TempDir.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PANELMODE_CHAOS_UNDER_TSAN 1
#endif
#endif

namespace panelmode::test {
namespace {

constexpr std::chrono::seconds kTimeout(60);
constexpr int kReporters = 8;
#ifdef PANELMODE_CHAOS_UNDER_TSAN
// Under TSan every process runs several times slower, and ten of them share the machine's
// cores: fewer kills keep the suite within its time, each with the same checks.
constexpr int kKills = 25;
#else
constexpr int kKills = 100;
#endif
// Reports each reporter sends to a host before its marker, so that every host serves a
// stream before it is killed.
constexpr int kReportsPerHost = 10;

// Open descriptors of a process. Under TSan, the runtime starts llvm-symbolizer the first time
// it matches a suppression and keeps two pipes to it, which belong to neither the library nor
// the test: pipes are left out of the count there.
size_t openDescriptors(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
#ifdef PANELMODE_CHAOS_UNDER_TSAN
        char target[64] = {};
        const std::string link = path + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
            std::string(target).rfind("pipe:", 0) == 0) {
            continue;
        }
#endif
        ++count;
    }
    closedir(dir);
    return count;  // includes the descriptor of this listing when pid is this process
}

// The value of `key=` in a reporter's summary line.
uint64_t summaryValue(const std::string& output, const std::string& key) {
    const size_t line = output.rfind(kSummary);
    if (line == std::string::npos) return UINT64_MAX;
    const size_t at = output.find(" " + key + "=", line);
    if (at == std::string::npos) return UINT64_MAX;
    return std::stoull(output.substr(at + key.size() + 2));
}

// The markers a host has logged, by reporter: the latest attempt of `round` from each.
std::map<int, int> markersOf(const std::string& hostOutput, int round) {
    std::map<int, int> attempts;
    for (size_t at = hostOutput.find(kRefusedKindText); at != std::string::npos;
         at = hostOutput.find(kRefusedKindText, at + 1)) {
        Marker marker;
        const long long kind = std::stoll(hostOutput.substr(at + kRefusedKindText.size()));
        if (decodeMarker(kind, &marker) && marker.round == round) {
            int& latest = attempts.emplace(marker.index, marker.attempt).first->second;
            if (marker.attempt > latest) latest = marker.attempt;
        }
    }
    return attempts;
}

// What a reporter said about deaths and reconnections, in order: "D" and "R" per line.
std::string connectionEvents(const std::string& output) {
    std::string events;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line == kDied) events += 'D';
        if (line == kReconnected) events += 'R';
    }
    return events;
}

class ChaosTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> startHost() {
        auto host = ChildProcess::startRole("host", {"senders"});
        EXPECT_NE(nullptr, host);
        if (host != nullptr) {
            EXPECT_TRUE(host->waitForOutput(said(kReady), kTimeout)) << host->output();
        }
        return host;
    }

    // Sends `command` to every reporter and waits for the `times`-th `answer` of each.
    void tellAll(const std::string& command, const std::string& answer, size_t times) {
        for (auto& reporter : mReporters) {
            ASSERT_TRUE(reporter->writeLine(command));
        }
        for (auto& reporter : mReporters) {
            ASSERT_TRUE(reporter->waitForOutput(answer, kTimeout, times))
                    << "waiting for '" << answer << "' #" << times << ":\n"
                    << reporter->output();
        }
    }

    // Every reporter sends the round's marker after `minReports` reports to its current
    // connection; waits until `host` has logged one from each, and adds the reports that
    // reached it before them to mDelivered.
    void markAll(ChildProcess& host, int round, int minReports) {
        for (auto& reporter : mReporters) {
            ASSERT_TRUE(reporter->writeLine("mark " + std::to_string(round) + " " +
                                            std::to_string(minReports)));
        }
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        std::map<int, int> reached;
        for (;;) {
            const size_t seen = host.countOutput(kRefusedKindText);
            reached = markersOf(host.output(), round);
            if (reached.size() == static_cast<size_t>(kReporters)) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            ASSERT_TRUE(left.count() > 0 && host.waitForOutput(kRefusedKindText, left, seen + 1))
                    << "round " << round << ": markers from " << reached.size() << " of "
                    << kReporters << " reporters reached the host:\n"
                    << host.output();
        }
        for (const auto& [index, attempt] : reached) {
            ChildProcess& reporter = *mReporters[index];
            const std::string line = std::string(kMarked) + std::to_string(round) + " " +
                                     std::to_string(attempt) + " ";
            ASSERT_TRUE(reporter.waitForOutput(line, kTimeout)) << reporter.output();
            const std::string output = reporter.output();
            mDelivered += std::stoull(output.substr(output.find(line) + line.size()));
        }
    }

    std::vector<size_t> descriptorCounts() {
        std::vector<size_t> counts;
        for (auto& reporter : mReporters) counts.push_back(openDescriptors(reporter->pid()));
        counts.push_back(openDescriptors(getpid()));
        return counts;
    }

    test::ScopedServiceDir mServiceDir;  // private to this test and its children
    std::vector<std::unique_ptr<ChildProcess>> mReporters;
    uint64_t mDelivered = 0;
};

TEST_F(ChaosTest, ReportersFollowAHostKilledAgainAndAgain) {
    auto host = startHost();
    ASSERT_NE(nullptr, host);
    for (int i = 0; i < kReporters; ++i) {
        mReporters.push_back(ChildProcess::startRole("reporter", {std::to_string(i)}));
        ASSERT_NE(nullptr, mReporters.back());
        ASSERT_TRUE(mReporters.back()->waitForOutput(said(kReady), kTimeout));
    }
    markAll(*host, 0, kReportsPerHost);
    tellAll("pause", said(kPaused), 1);
    const std::vector<size_t> descriptorsAtStart = descriptorCounts();
    tellAll("resume", said(kResumed), 1);

    uint64_t callbacks = 0;
    for (int kill = 1; kill <= kKills; ++kill) {
        callbacks += host->countOutput("CALLBACK ");
        ASSERT_TRUE(host->kill(SIGKILL));
        ASSERT_EQ(-SIGKILL, host->waitExitCode(kTimeout).value_or(0));
        host.reset();
        // Started at once: the reporters hear of the death while the new host comes up.
        host = startHost();
        ASSERT_NE(nullptr, host);
        markAll(*host, kill, kReportsPerHost);
    }
    callbacks += host->countOutput("CALLBACK ");

    // Every reporter stops and its last reports drain; the host's flags go off. Then each
    // reporter's next report, on its own, must reach the host.
    tellAll("pause", said(kPaused), 2);
    markAll(*host, kKills + 1, 0);
    ASSERT_TRUE(host->writeLine("reset"));
    ASSERT_TRUE(host->waitForOutput("DONE reset\n", kTimeout));
    int reached = 0;
    for (int i = 0; i < kReporters; ++i) {
        ChildProcess& reporter = *mReporters[i];
        bool delivered = true;
        for (int state : {1, 0}) {
            const std::string expected = said(callbackLine(state, reporter.pid()));
            const size_t before = host->countOutput(expected);
            const std::string command = "view " + std::to_string(state);
            ASSERT_TRUE(reporter.writeLine(command));
            const bool heard = host->waitForOutput(expected, kTimeout, before + 1);
            EXPECT_TRUE(heard) << "reporter " << i << ": '" << command
                               << "' did not reach the host:\n"
                               << host->output();
            delivered = delivered && heard;
        }
        if (delivered) ++reached;
    }
    EXPECT_EQ(descriptorsAtStart, descriptorCounts())
            << "descriptors of the reporters (then this process), connected to the first host "
               "and to the last";

    uint64_t sent = 0, unreachable = 0;
    for (int i = 0; i < kReporters; ++i) {
        ChildProcess& reporter = *mReporters[i];
        ASSERT_TRUE(reporter.writeLine("quit"));
        EXPECT_EQ(0, reporter.waitExitCode(kTimeout).value_or(-1000)) << reporter.output();
        reporter.waitForEndOfOutput(kTimeout);
        const std::string output = reporter.output();
        // A reconnection happens only once the death of the previous connection has been
        // logged and handled, so no prefix of the reporter's lines holds more reconnections
        // than deaths. (The two come from different threads: the death of a connection made a
        // moment before may be logged before that connection's own reconnection line.)
        const std::string events = connectionEvents(output);
        int balance = 0;
        for (char event : events) {
            balance += event == 'D' ? 1 : -1;
            if (balance < 0) break;
        }
        EXPECT_GE(balance, 0) << "a reconnection before its death, reporter " << i << ":\n"
                              << events;
        // Every host's death heard. A death is heard once per connection, but a host may be
        // connected to twice: a lookup made while a killed host is still being torn down (its
        // connections closed, its listening socket not yet) connects to that socket, and the
        // host layer hands out a connection that its server has not taken within its short
        // wait, as it does for a stopped host; that connection ends with the host's socket,
        // and its death is heard too. On a loaded machine the teardown can take that long.
        const uint64_t died = summaryValue(output, "died");
        EXPECT_GE(died, static_cast<uint64_t>(kKills)) << "every host's death heard:\n" << output;
        // Connected again at the end: every connection but the last one ended, each logged
        // once, and each was followed by one reconnection. (A death heard twice for one
        // connection would break this.)
        EXPECT_EQ(died, summaryValue(output, "reconnected")) << output;
        EXPECT_EQ(0u, summaryValue(output, "unexpected")) << output;
        sent += summaryValue(output, "sent");
        unreachable += summaryValue(output, "unreachable");
    }
    ASSERT_TRUE(host->writeLine("quit"));
    EXPECT_EQ(0, host->waitExitCode(kTimeout).value_or(-1000));

    std::ostringstream figures;
    figures << "kills survived: " << kKills << "; reports sent to a host: " << sent
            << ", confirmed delivered by a marker: " << mDelivered
            << ", made while no host existed (held for the next): " << unreachable
            << "; callbacks heard: " << callbacks
            << "; next report after the last restart reached the host for " << reached << " of "
            << kReporters << " reporters";
    std::cout << "chaos figures: " << figures.str() << std::endl;
    RecordProperty("figures", figures.str());
}

}  // namespace
}  // namespace panelmode::test
