// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// freeInstance() while reports stream in from other processes, again and again: the host frees
// and rebuilds its PanelMode while reports arrive, and no callback may still run once
// freeInstance() has returned (ASan and TSan watch for a report inside a deleted object).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RoleProtocol.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

constexpr std::chrono::seconds kTimeout(60);
constexpr int kReporters = 4;
constexpr int kCycles = 200;

TEST(ShutdownUnderLoadTest, FreeInstanceWhileReportsStreamIn) {
    test::ScopedServiceDir serviceDir;
    auto host = ChildProcess::startRole("shutdown_host", {std::to_string(kCycles)});
    ASSERT_NE(nullptr, host);
    ASSERT_TRUE(host->waitForOutput(said(kReady), kTimeout)) << host->output();

    std::vector<std::unique_ptr<ChildProcess>> reporters;
    for (int i = 0; i < kReporters; ++i) {
        reporters.push_back(ChildProcess::startRole("lookup_reporter"));
        ASSERT_NE(nullptr, reporters.back());
        ASSERT_TRUE(reporters.back()->waitForOutput(said(kReady), kTimeout));
    }
    ASSERT_TRUE(host->writeLine("start"));

    // The host stops by itself after its cycles, with a non-zero code when a cycle heard no
    // report, a callback outlived freeInstance(), or it logged a warning or an error.
    EXPECT_EQ(0, host->waitExitCode(std::chrono::seconds(240)).value_or(-1000)) << host->output();
    host->waitForEndOfOutput(kTimeout);
    EXPECT_NE(std::string::npos, host->output().find("CYCLES " + std::to_string(kCycles) + " "))
            << host->output();

    uint64_t sent = 0;
    for (auto& reporter : reporters) {
        ASSERT_TRUE(reporter->writeLine("quit"));
        EXPECT_EQ(0, reporter->waitExitCode(kTimeout).value_or(-1000)) << reporter->output();
        reporter->waitForEndOfOutput(kTimeout);
        const std::string output = reporter->output();
        EXPECT_NE(std::string::npos, output.find(" unexpected=0\n")) << output;
        const size_t at = output.find(std::string(kSummary) + "sent=");
        if (at != std::string::npos) sent += std::stoull(output.substr(at + sizeof(kSummary) + 4));
    }
    const std::string& hostOutput = host->output();
    const size_t cycles = hostOutput.find("CYCLES ");
    std::cout << "shutdown figures: "
              << (cycles == std::string::npos
                          ? std::string("no summary")
                          : hostOutput.substr(cycles, hostOutput.find('\n', cycles) - cycles))
              << ", reports sent by " << kReporters << " processes: " << sent << std::endl;
}

}  // namespace
}  // namespace panelmode::test
