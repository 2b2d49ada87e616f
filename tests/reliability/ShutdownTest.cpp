// freeInstance() while reports stream in from other processes, again and again: the host frees
// and rebuilds its PanelMode while reports arrive, and no callback may still run once
// freeInstance() has returned (ASan and TSan watch for a report inside a deleted object).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RoleProtocol.h"
#include "TempDir.h"

namespace panelmode::reliability {
namespace {

using testing::ChildProcess;

constexpr std::chrono::seconds kTimeout(60);
constexpr int kReporters = 4;
constexpr int kCycles = 200;

TEST(ShutdownUnderLoadTest, FreeInstanceWhileReportsStreamIn) {
    testing::ScopedServiceDir serviceDir;
    auto host = ChildProcess::startRole("shutdown_host", {std::to_string(kCycles)});
    ASSERT_NE(nullptr, host);
    ASSERT_TRUE(host->waitForOutput(kReady, kTimeout)) << host->output();

    std::vector<std::unique_ptr<ChildProcess>> reporters;
    for (int i = 0; i < kReporters; ++i) {
        reporters.push_back(ChildProcess::startRole("lookup_reporter"));
        ASSERT_NE(nullptr, reporters.back());
        ASSERT_TRUE(reporters.back()->waitForOutput(kReady, kTimeout));
    }
    ASSERT_TRUE(host->writeLine("start"));

    // The host stops by itself after its cycles, with a non-zero code when a cycle heard no
    // report, a callback outlived freeInstance(), or it logged a warning or an error.
    EXPECT_EQ(0, host->waitExitCode(std::chrono::seconds(240)).value_or(-1000)) << host->output();
    host->waitForEndOfOutput(kTimeout);
    EXPECT_NE(std::string::npos, host->output().find("CYCLES " + std::to_string(kCycles) + " "))
            << host->output();

    for (auto& reporter : reporters) {
        ASSERT_TRUE(reporter->writeLine("quit"));
        EXPECT_EQ(0, reporter->waitExitCode(kTimeout).value_or(-1000)) << reporter->output();
        reporter->waitForEndOfOutput(kTimeout);
        EXPECT_NE(std::string::npos, reporter->output().find(" unexpected=0\n"))
                << reporter->output();
    }
}

}  // namespace
}  // namespace panelmode::reliability
