// The host programs, run as a person would run them.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakePanel.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using testing::ChildProcess;
using testing::FakePanel;

constexpr std::chrono::seconds kTimeout(20);

struct Outcome {
    int exitCode;
    std::string output;
};

Outcome runTool(const char* path, const std::vector<std::string>& args) {
    auto child = ChildProcess::start(path, args);
    if (child == nullptr) return {-1000, "could not start"};
    child->closeInput();
    auto code = child->waitExitCode(kTimeout);
    // The reader thread may still be collecting the last bytes.
    child->waitForEndOfOutput(kTimeout);
    return {code.value_or(-1001), child->output()};
}

struct BadArguments {
    const char* tool;
    std::vector<std::string> args;
};

void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.tool;
    for (const auto& a : c.args) *os << " " << a;
}

class BadArgumentsTest : public ::testing::TestWithParam<BadArguments> {
protected:
    testing::ScopedServiceDir mServiceDir;
};

TEST_P(BadArgumentsTest, GetUsageAndExitCode2) {
    Outcome outcome = runTool(GetParam().tool, GetParam().args);
    EXPECT_EQ(2, outcome.exitCode) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("usage:")) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(
        Tools, BadArgumentsTest,
        ::testing::Values(BadArguments{HOSTD_PATH, {"--bogus"}},
                          BadArguments{HOSTD_PATH, {"--mode"}},
                          BadArguments{HOSTD_PATH, {"--mode", "BRIGHTEST"}},
                          BadArguments{HOSTD_PATH, {"--color", "PURPLE"}},
                          BadArguments{NOTIFY_PATH, {}}, BadArguments{NOTIFY_PATH, {"view"}},
                          BadArguments{NOTIFY_PATH, {"camera", "1"}},
                          BadArguments{NOTIFY_PATH, {"view", "on"}},
                          BadArguments{NOTIFY_PATH, {"view", "1", "texture"}},
                          BadArguments{NOTIFY_PATH, {"view", "99999999999"}},
                          BadArguments{SERVICE_PATH, {}}, BadArguments{SERVICE_PATH, {"check"}},
                          BadArguments{SERVICE_PATH, {"call", "panel_native"}},
                          BadArguments{SERVICE_PATH, {"call", "panel_native", "one"}},
                          BadArguments{SERVICE_PATH, {"call", "panel_native", "1", "i32"}},
                          BadArguments{SERVICE_PATH, {"call", "panel_native", "1", "f64", "2"}}));

TEST(ToolsWithoutHostTest, ReportNoService) {
    testing::ScopedServiceDir serviceDir;

    Outcome notify = runTool(NOTIFY_PATH, {"view", "1"});
    EXPECT_EQ(1, notify.exitCode) << notify.output;
    EXPECT_NE(std::string::npos, notify.output.find("failed to get service (panel_native)"));

    Outcome check = runTool(SERVICE_PATH, {"check", "panel_native"});
    EXPECT_EQ(1, check.exitCode);
    EXPECT_EQ("Service panel_native: not found\n", check.output);

    Outcome list = runTool(SERVICE_PATH, {"list"});
    EXPECT_EQ(0, list.exitCode);
    EXPECT_EQ("Found 0 services:\n", list.output);
}

class ToolsScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPanel.makeAllFiles();
        mHost = ChildProcess::start(HOSTD_PATH, {"--mode", "native"});
        ASSERT_NE(nullptr, mHost);
        ASSERT_TRUE(mHost->waitForOutput("panelmode-hostd: ready\n", kTimeout)) << mHost->output();
    }

    // Sends a command to the daemon and waits for the `times`-th occurrence of `answer`.
    void command(const std::string& line, const std::string& answer, size_t times = 1) {
        ASSERT_TRUE(mHost->writeLine(line));
        ASSERT_TRUE(mHost->waitForOutput(answer, kTimeout, times)) << mHost->output();
    }

    testing::ScopedServiceDir mServiceDir;
    FakePanel mPanel;
    std::unique_ptr<ChildProcess> mHost;
};

TEST_F(ToolsScenarioTest, ReportsModesAndHandMadeTransactions) {
    EXPECT_EQ("DIS", mPanel.contents(PARAM_CABC)) << "--mode applied at start";

    // Reports from another process reach the daemon's callback.
    Outcome notify = runTool(NOTIFY_PATH, {"texture", "1", "single-layer", "1"});
    EXPECT_EQ(0, notify.exitCode) << notify.output;
    ASSERT_TRUE(mHost->waitForOutput("video state: ON\n", kTimeout)) << mHost->output();

    command("mode power-saving", "ok\n", 2);
    EXPECT_EQ("0", mPanel.contents(PARAM_HBM));
    EXPECT_EQ("MV", mPanel.contents(PARAM_CABC));
    EXPECT_EQ("1", mPanel.contents(PARAM_ACL));
    command("color STANDARD", "ok\n", 3);
    EXPECT_EQ("STD", mPanel.contents(PARAM_COLOR));
    command("mode ULTRA", "error: unknown mode 'ULTRA'");
    command("state",
            "nodes: HBM=supported CABC=supported ACL=supported COLOR=supported\nvideo: ON\n");

    Outcome list = runTool(SERVICE_PATH, {"list"});
    EXPECT_EQ("Found 1 services:\n0\tpanel_native: [android.display.IPanelModeService]\n",
              list.output);

    // A hand-made SET_VALUE, two-way so that its status comes back.
    Outcome good =
            runTool(SERVICE_PATH, {"call", "panel_native", "1", "token",
                                   "android.display.IPanelModeService", "i32", "1", "i32", "0"});
    EXPECT_EQ(0, good.exitCode) << good.output;
    EXPECT_EQ("Result: Parcel(NULL)\n", good.output);
    ASSERT_TRUE(mHost->waitForOutput("video state: OFF\n", kTimeout)) << mHost->output();

    Outcome wrongToken = runTool(SERVICE_PATH, {"call", "panel_native", "1", "token",
                                                "android.evil.IThing", "i32", "0", "i32", "1"});
    EXPECT_EQ(1, wrongToken.exitCode);
    EXPECT_EQ("Result: status -1 (PERMISSION_DENIED)\n", wrongToken.output);
    ASSERT_TRUE(mHost->waitForOutput("SET_VALUE with a foreign interface token", kTimeout));

    Outcome truncated = runTool(SERVICE_PATH, {"call", "panel_native", "1", "token",
                                               "android.display.IPanelModeService", "i32", "0"});
    EXPECT_EQ("Result: status -22 (BAD_VALUE)\n", truncated.output);

    ASSERT_TRUE(mHost->kill(SIGTERM));
    EXPECT_EQ(0, mHost->waitExitCode(kTimeout).value_or(-1));
    // The process may be gone before its last line has been read from the pipe.
    EXPECT_TRUE(mHost->waitForOutput("panelmode-hostd: stopped\n", kTimeout)) << mHost->output();
}

TEST_F(ToolsScenarioTest, QuitStopsTheDaemon) {
    ASSERT_TRUE(mHost->writeLine("quit"));
    EXPECT_EQ(0, mHost->waitExitCode(kTimeout).value_or(-1));

    Outcome check = runTool(SERVICE_PATH, {"check", "panel_native"});
    EXPECT_EQ(1, check.exitCode) << "the registration goes with the process";
}

}  // namespace
}  // namespace panelmode
