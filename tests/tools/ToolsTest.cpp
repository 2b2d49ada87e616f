// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The host programs, run as a person would run them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <panelmode/IPanelService.h>

#include "ChildProcess.h"
#include "FakePanel.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using test::ChildProcess;
using test::FakePanel;

// Limits one wait, not a whole test. The waits return as soon as their condition holds, so the
// generous value costs time only when something fails.
constexpr std::chrono::seconds kTimeout(20);

// Result of one finished tool run. exitCode is the tool's exit code, -signal when a signal ended
// it, or one of the special values that runTool() sets; output holds standard output and standard
// error merged.
struct Outcome {
    int exitCode;
    std::string output;
};

// Runs a tool from start to end. Its standard input is closed at once, so a tool that reads
// commands sees the end of input instead of waiting. If the tool outlives the timeout, the
// ChildProcess destructor kills it when this function returns.
Outcome runTool(const char* path, const std::vector<std::string>& args) {
    auto child = ChildProcess::start(path, args);
    // -1000 (not started) and -1001 (timed out) lie outside both the exit codes 0 to 255 and the
    // small negative numbers that stand for signals, so a failed check shows which of them
    // happened.
    if (child == nullptr) return {-1000, "could not start"};
    child->closeInput();
    auto code = child->waitExitCode(kTimeout);
    // The reader thread may still be collecting the last bytes.
    child->waitForEndOfOutput(kTimeout);
    return {code.value_or(-1001), child->output()};
}

// One command line that a tool must refuse.
struct BadArguments {
    const char* tool;
    std::vector<std::string> args;
};

// GoogleTest finds this function by argument-dependent lookup and prints the command line as the
// test's parameter, instead of the bytes of the structure.
void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.tool;
    for (const auto& a : c.args) *os << " " << a;
}

class BadArgumentsTest : public ::testing::TestWithParam<BadArguments> {
protected:
    // Keeps the run away from a real service directory: a tool that accepted its arguments by
    // mistake would find no service of the machine there and register none.
    test::ScopedServiceDir mServiceDir;
};

// The output is the merged one, so the usage text may come on either stream.
TEST_P(BadArgumentsTest, GetUsageAndExitCode2) {
    Outcome outcome = runTool(GetParam().tool, GetParam().args);
    EXPECT_EQ(2, outcome.exitCode) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("usage:")) << outcome.output;
}

// Besides missing and unknown words, the list holds numbers just past a limit: 4294967296 is 2^32,
// one more than 32 bits can hold; 99999999999999999999 is more than 64 bits can hold, whose
// largest value is 18446744073709551615; and 1e999 is beyond the range of a double. A parser that
// wraps or clamps such values would pass them on and fail here.
INSTANTIATE_TEST_SUITE_P(
        Tools, BadArgumentsTest,
        ::testing::Values(
                BadArguments{HOSTD_PATH, {"--bogus"}}, BadArguments{HOSTD_PATH, {"--mode"}},
                BadArguments{HOSTD_PATH, {"--mode", "BRIGHTEST"}},
                BadArguments{HOSTD_PATH, {"--color", "PURPLE"}}, BadArguments{NOTIFY_PATH, {}},
                BadArguments{NOTIFY_PATH, {"view"}}, BadArguments{NOTIFY_PATH, {"camera", "1"}},
                BadArguments{NOTIFY_PATH, {"view", "on"}},
                BadArguments{NOTIFY_PATH, {"view", "1", "texture"}},
                BadArguments{NOTIFY_PATH, {"view", "99999999999"}}, BadArguments{SERVICE_PATH, {}},
                BadArguments{SERVICE_PATH, {"check"}},
                BadArguments{SERVICE_PATH, {"call", panelmode::kPanelServiceName}},
                BadArguments{SERVICE_PATH, {"call", panelmode::kPanelServiceName, "one"}},
                BadArguments{SERVICE_PATH, {"call", panelmode::kPanelServiceName, "1", "i32"}},
                BadArguments{SERVICE_PATH, {"call", panelmode::kPanelServiceName, "1", "f64", "2"}},
                BadArguments{SERVICE_PATH, {"call", panelmode::kPanelServiceName, "1", "f", "x"}},
                BadArguments{SERVICE_PATH,
                             {"call", panelmode::kPanelServiceName, "1", "d", "1e999"}},
                BadArguments{
                        SERVICE_PATH,
                        {"call", panelmode::kPanelServiceName, "1", "i64", "99999999999999999999"}},
                BadArguments{SERVICE_PATH,
                             {"call", panelmode::kPanelServiceName, "1", "i32", "4294967296"}},
                BadArguments{SERVICE_PATH,
                             {"call", panelmode::kPanelServiceName, "1", "token", "x"}},
                BadArguments{SERVICE_PATH, {"call", "--bogus", panelmode::kPanelServiceName, "1"}},
                BadArguments{SERVICE_PATH, {"dump"}},
                BadArguments{SERVICE_PATH, {"--help", "extra"}}));

// The tests that go through /bin/sh: a cross build whose helpers start through an emulator
// (PANELMODE_TEST_EMULATOR) would start the host's shell through it too.
#define SKIP_WHEN_HELPERS_ARE_EMULATED()                                                \
    do {                                                                                \
        if (getenv("PANELMODE_TEST_EMULATOR") != nullptr) {                             \
            GTEST_SKIP() << "starts /bin/sh, which PANELMODE_TEST_EMULATOR cannot run"; \
        }                                                                               \
    } while (0)

// What a tool prints on standard output (standard error discarded) and its exit code, or, with
// `stderrOnly`, what it prints on standard error.
Outcome runThroughShell(const char* path, const std::string& args, bool stderrOnly = false) {
    // The order of the redirections matters. "2>&1 >/dev/null" first points standard error at the
    // pipe and then drops standard output; the other way round both would go to /dev/null.
    const std::string redirect = stderrOnly ? " 2>&1 >/dev/null" : " 2>/dev/null";
    // `path` becomes the script's $0 and is quoted, so spaces in it do no harm, while `args` is
    // pasted into the script and split by the shell. The exitCode of the Outcome is that of the
    // shell's echo; the tool's own code is the number in the last output line, "exit N".
    return runTool("/bin/sh", {"-c", "\"$0\" " + args + redirect + "; echo \"exit $?\"", path});
}

class ToolHelpTest : public ::testing::TestWithParam<const char*> {};

// Two runs show both sides: the first reads standard output and the second standard error, so help
// text on the wrong stream fails one of them.
TEST_P(ToolHelpTest, HelpGoesToStandardOutputAndNamesTheDirectories) {
    SKIP_WHEN_HELPERS_ARE_EMULATED();
    Outcome help = runThroughShell(GetParam(), "--help");
    EXPECT_NE(std::string::npos, help.output.find("usage:")) << help.output;
    EXPECT_NE(std::string::npos, help.output.find("$BINDER_SERVICE_DIR")) << help.output;
    EXPECT_NE(std::string::npos, help.output.find("$XDG_RUNTIME_DIR/binder")) << help.output;
    const char* serviceDir = getenv("BINDER_SERVICE_DIR");  // each test has a private one
    ASSERT_NE(nullptr, serviceDir);
    EXPECT_NE(std::string::npos, help.output.find(std::string("(here: ") + serviceDir + ")"))
            << "the directory in use is not named\n"
            << help.output;
    EXPECT_NE(std::string::npos, help.output.find(FakePanel::directory())) << help.output;
    // rfind picks the line that the shell script added, even if the help text has the word "exit "
    // in it. Comparing everything up to the end also shows that nothing follows that line.
    EXPECT_EQ("exit 0\n", help.output.substr(help.output.rfind("exit ")));

    Outcome errors = runThroughShell(GetParam(), "--help", true);
    EXPECT_EQ("exit 0\n", errors.output) << "nothing on standard error";
}

TEST_P(ToolHelpTest, VersionNamesTheProject) {
    SKIP_WHEN_HELPERS_ARE_EMULATED();
    Outcome version = runThroughShell(GetParam(), "--version");
    // Takes the file name from the path and then cuts the suffix of a test build:
    // "/out/panelmode-hostd-for-tests" gives "panelmode-hostd". Without a slash, rfind gives npos,
    // and npos + 1 is 0, so the whole string stays; without the suffix, find gives npos and substr
    // keeps the whole name.
    const std::string tool = std::string(GetParam()).substr(std::string(GetParam()).rfind('/') + 1);
    const std::string name = tool.substr(0, tool.find("-for-tests"));
    // Position 0 means that the output begins with this text; finding it further on is not enough.
    EXPECT_EQ(0u, version.output.find(name + " (libpanelmode) ")) << version.output;
    EXPECT_EQ("exit 0\n", version.output.substr(version.output.rfind("exit ")));
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolHelpTest,
                         ::testing::Values(HOSTD_PATH, NOTIFY_PATH, SERVICE_PATH));

// The daemon has to give up with exit code 1 and name both the service and the directory. It must
// not print "ready", since other tests take that line as the sign that tools can reach the
// service.
TEST(HostDaemonStartTest, ExitsWithAMessageWhenTheServiceCannotBeRegistered) {
    test::ScopedServiceDir serviceDir;
    // A directory that others may write is refused by the service manager.
    ASSERT_EQ(0, chmod(serviceDir.path().c_str(), 0777));

    Outcome host = runTool(HOSTD_PATH, {});
    EXPECT_EQ(1, host.exitCode) << host.output;
    EXPECT_NE(std::string::npos,
              host.output.find(std::string("panelmode-hostd: could not register the service \"") +
                               kPanelServiceName + "\" (service directory " + serviceDir.path() +
                               ")"))
            << host.output;
    EXPECT_EQ(std::string::npos, host.output.find("ready")) << host.output;
}

TEST(ToolsWithoutHostTest, ReportNoService) {
    test::ScopedServiceDir serviceDir;

    // With "--wait 0" the tool does not wait for a host at the end. View 1 is kept as pending,
    // then view 0 takes its place, and since a new host starts with view off, nothing is left to
    // deliver and the exit code is 0.
    Outcome notify = runTool(NOTIFY_PATH, {"--wait", "0", "view", "1", "view", "0"});
    EXPECT_EQ(0, notify.exitCode) << "nothing waits for a host at the end\n" << notify.output;
    EXPECT_NE(std::string::npos, notify.output.find(std::string("failed to get service (") +
                                                    panelmode::kPanelServiceName + ")"));
    EXPECT_NE(std::string::npos,
              notify.output.find("view 1: pending: no service yet, it will be delivered when one "
                                 "registers\n"
                                 "view 0: not sent (no service; a host that registers starts "
                                 "with it off)\n"))
            << notify.output;
    EXPECT_EQ(std::string::npos, notify.output.find("not delivered"))
            << "view 0 replaced the view 1 that waited: nothing was left to deliver\n"
            << notify.output;
    EXPECT_EQ(0, runTool(NOTIFY_PATH, {"--wait", "0", "view", "0"}).exitCode)
            << "a state that a new host starts with needs no host";

    // The counterpart: texture on differs from what a new host starts with, so the report is still
    // owed when the wait of 0 s ends, and the exit code is 1.
    Outcome pending = runTool(NOTIFY_PATH, {"--wait", "0", "texture", "1"});
    EXPECT_EQ(1, pending.exitCode) << pending.output;
    EXPECT_NE(std::string::npos,
              pending.output.find("not delivered: no service registered within 0 s\n"))
            << pending.output;

    Outcome check = runTool(SERVICE_PATH, {"check", panelmode::kPanelServiceName});
    // The whole output is compared below, so an extra line on either stream fails the check too.
    EXPECT_EQ(1, check.exitCode);
    EXPECT_EQ(std::string("Service ") + panelmode::kPanelServiceName + ": not found\n",
              check.output);

    Outcome list = runTool(SERVICE_PATH, {"list"});
    EXPECT_EQ(0, list.exitCode);
    EXPECT_EQ("Found 0 services:\n", list.output);
}

// A service directory that cannot be used is said at once, with its reason, and nothing is
// reported: the tool exits with 4 rather than waiting for a service that could never be found.
TEST(ToolsWithoutHostTest, NotifySaysAtOnceThatTheServiceDirectoryIsRefused) {
    struct Case {
        bool parentWritable;  // else the directory itself
        std::string reason;
    };
    for (const Case& c : {Case{false, "writable by group or others (mode 0777)"},
                          Case{true, "is writable by others without the sticky bit"}}) {
        test::ScopedServiceDir outer;
        std::unique_ptr<test::ScopedServiceDir> inner;
        if (c.parentWritable) {
            ASSERT_EQ(0, chmod(outer.path().c_str(), 0777));
            inner = std::make_unique<test::ScopedServiceDir>(outer.path() + "/binder");
        } else {
            ASSERT_EQ(0, chmod(outer.path().c_str(), 0777));
        }
        const std::string dir = inner != nullptr ? inner->path() : outer.path();

        Outcome notify = runTool(NOTIFY_PATH, {"view", "1"});
        EXPECT_EQ(4, notify.exitCode) << notify.output;
        const std::string said =
                "panelmode-notify: cannot use the service directory: refusing "
                "service directory '" +
                dir + "'";
        const size_t at = notify.output.find(said);
        EXPECT_NE(std::string::npos, at) << notify.output;
        EXPECT_EQ(std::string::npos, notify.output.find(said, at + 1)) << "said once\n"
                                                                       << notify.output;
        EXPECT_NE(std::string::npos, notify.output.find(c.reason)) << notify.output;
        EXPECT_EQ(std::string::npos, notify.output.find("view 1:")) << "nothing reported\n"
                                                                    << notify.output;
        inner.reset();
        ASSERT_EQ(0, chmod(outer.path().c_str(), 0700));
    }
}

// The tool waits (--wait) for a host to register, and the host it finds gets the reports.
TEST(ToolsWithoutHostTest, NotifyDeliversToAHostThatStartsWhileItWaits) {
    // Declared before the children start, because they inherit BINDER_SERVICE_DIR from this
    // process; that is how the tool and the daemon meet in the same directory.
    test::ScopedServiceDir serviceDir;
    FakePanel panel;
    panel.makeAllFiles();
    auto notify =
            ChildProcess::start(NOTIFY_PATH, {"--wait", "20", "texture", "1", "single-layer", "1"});
    ASSERT_NE(nullptr, notify);
    // The host may start only after the second report is pending. Started earlier, it could
    // register in time to get the reports directly, and the delivery of waiting reports would not
    // be tested.
    ASSERT_TRUE(notify->waitForOutput(
            "single-layer 1: pending: no service yet, it will be delivered when one registers\n",
            kTimeout))
            << notify->output();

    auto host = ChildProcess::start(HOSTD_PATH, {});
    ASSERT_NE(nullptr, host);

    EXPECT_EQ(0, notify->waitExitCode(kTimeout).value_or(-1)) << notify->output();
    // The exit can be seen before the reader thread has taken the last bytes from the pipe, so the
    // output is checked only after its end.
    notify->waitForEndOfOutput(kTimeout);
    EXPECT_NE(std::string::npos, notify->output().find("pending reports delivered\n"))
            << notify->output();
    EXPECT_TRUE(host->waitForOutput("video state: ON\n", kTimeout)) << host->output();
}

// A running daemon with a fake panel, which the tests drive in two ways: through the lines of its
// standard input and through the other tools, run as separate processes. What it did is read from
// its output or from the panel's files.
class ToolsScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The files must exist before the daemon starts, since --mode already writes to them at
        // start.
        mPanel.makeAllFiles();
        mHost = ChildProcess::start(HOSTD_PATH, {"--mode", "native"});
        ASSERT_NE(nullptr, mHost);
        // Tools that run before this line could find no service yet.
        ASSERT_TRUE(mHost->waitForOutput("panelmode-hostd: ready\n", kTimeout)) << mHost->output();
    }

    // Sends a command to the daemon and waits for the `times`-th occurrence of `answer`.
    void command(const std::string& line, const std::string& answer, size_t times = 1) {
        // `times` counts from the start of the daemon, not from this command. An answer that was
        // printed before needs a higher number, or the wait ends at once on the old text. A failed
        // ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(mHost->writeLine(line));
        ASSERT_TRUE(mHost->waitForOutput(answer, kTimeout, times)) << mHost->output();
    }

    // The order of the members matters. Members are destroyed in reverse, so the daemon is killed
    // and reaped before the panel and the service directory that it uses go away.
    test::ScopedServiceDir mServiceDir;
    FakePanel mPanel;
    std::unique_ptr<ChildProcess> mHost;
};

TEST_F(ToolsScenarioTest, ReportsModesAndHandMadeTransactions) {
    EXPECT_EQ("DIS", mPanel.contents(PARAM_CABC)) << "--mode applied at start";

    // Reports from another process reach the daemon's callback.
    Outcome notify = runTool(NOTIFY_PATH, {"texture", "1", "single-layer", "1"});
    EXPECT_EQ(0, notify.exitCode) << notify.output;
    ASSERT_TRUE(mHost->waitForOutput("video state: ON\n", kTimeout)) << mHost->output();

    // The output must hold two "ok" lines after this command and three after the color command
    // below; a command added in between shifts the later numbers.
    command("mode power-saving", "ok\n", 2);
    EXPECT_EQ("0", mPanel.contents(PARAM_HBM));
    EXPECT_EQ("MV", mPanel.contents(PARAM_CABC));
    EXPECT_EQ("1", mPanel.contents(PARAM_ACL));
    command("color STANDARD", "ok\n", 3);
    EXPECT_EQ("STD", mPanel.contents(PARAM_COLOR));
    command("mode ULTRA", "error: unknown mode 'ULTRA'");
    // The answer is matched as one block, so the two lines must follow each other directly. It
    // also shows that the daemon reads on after refusing a command.
    command("state",
            "nodes: HBM=supported CABC=supported ACL=supported COLOR=supported\nvideo: ON\n");

    Outcome list = runTool(SERVICE_PATH, {"list"});
    // The list shows the index, a tab, the name and, in brackets, the interface descriptor that
    // the later calls write as their token.
    EXPECT_EQ(std::string("Found 1 services:\n0\t") + panelmode::kPanelServiceName +
                      ": [android.display.IPanelModeService]\n",
              list.output);

    // A hand-made SET_VALUE, two-way so that its status comes back.
    Outcome good =
            runTool(SERVICE_PATH, {"call", "--raw", panelmode::kPanelServiceName, "1", "token",
                                   "android.display.IPanelModeService", "i32", "1", "i32", "0"});
    EXPECT_EQ(0, good.exitCode) << good.output;
    EXPECT_EQ("Result: Parcel(NULL)\n", good.output);
    ASSERT_TRUE(mHost->waitForOutput("video state: OFF\n", kTimeout)) << mHost->output();

    // The arguments would be valid with the right token, so the refusal can come only from the
    // token. The check of the daemon's log below shows that the service itself refused the call.
    Outcome wrongToken =
            runTool(SERVICE_PATH, {"call", "--raw", panelmode::kPanelServiceName, "1", "token",
                                   "android.evil.IThing", "i32", "0", "i32", "1"});
    EXPECT_EQ(1, wrongToken.exitCode);
    EXPECT_EQ("Result: status -1 (PERMISSION_DENIED)\n", wrongToken.output);
    ASSERT_TRUE(mHost->waitForOutput("SET_VALUE with a foreign interface token", kTimeout));

    // SET_VALUE takes two integers and gets one here: the service must answer with an error
    // instead of using a value that was not sent.
    Outcome truncated =
            runTool(SERVICE_PATH, {"call", "--raw", panelmode::kPanelServiceName, "1", "token",
                                   "android.display.IPanelModeService", "i32", "0"});
    EXPECT_EQ("Result: status -22 (BAD_VALUE)\n", truncated.output);

    ASSERT_TRUE(mHost->kill(SIGTERM));
    // Exit code 0 shows that the daemon handled SIGTERM and ended by itself. If the signal had
    // ended it, waitExitCode() would return -15.
    EXPECT_EQ(0, mHost->waitExitCode(kTimeout).value_or(-1));
    // The process may be gone before its last line has been read from the pipe.
    EXPECT_TRUE(mHost->waitForOutput("panelmode-hostd: stopped\n", kTimeout)) << mHost->output();
}

TEST_F(ToolsScenarioTest, CallWritesTheServicesInterfaceToken) {
    const std::string name = kPanelServiceName;
    // SET_VALUE(view, on), as one types it on a device: the tool asks for the descriptor and
    // writes the token itself.
    Outcome on = runTool(SERVICE_PATH, {"call", name, "1", "i32", "0", "i32", "1"});
    EXPECT_EQ(0, on.exitCode) << on.output;
    EXPECT_EQ("Result: Parcel(NULL)\n", on.output);
    ASSERT_TRUE(mHost->waitForOutput("video state: ON\n", kTimeout)) << mHost->output();

    // A one-way call brings no status back, so the tool can say only that it was sent. That the
    // call took effect has to be read from the daemon's output.
    Outcome off = runTool(SERVICE_PATH, {"call", "--oneway", name, "1", "i32", "0", "i32", "0"});
    EXPECT_EQ(0, off.exitCode) << off.output;
    EXPECT_EQ("Result: sent one-way\n", off.output);
    ASSERT_TRUE(mHost->waitForOutput("video state: OFF\n", kTimeout)) << mHost->output();

    // Every argument type of the device's tool is taken; the service answers the unknown code.
    Outcome typed = runTool(SERVICE_PATH, {"call", name, "7", "i64", "-5", "f", "1.5", "d", "2.25",
                                           "s16", "text", "null"});
    // The status comes from the service, so the tool has accepted all the arguments; a refused
    // argument would give the usage text and exit code 2.
    EXPECT_EQ(1, typed.exitCode) << typed.output;
    EXPECT_EQ("Result: status -74 (UNKNOWN_TRANSACTION)\n", typed.output);
}

// A repeated texture state is held back, while a repeated view state is sent again. The held-back
// report is no failure, so the exit code stays 0. Matching all five lines as one text also checks
// their order.
TEST_F(ToolsScenarioTest, NotifySaysWhenATextureReportIsNotSent) {
    Outcome notify = runTool(NOTIFY_PATH, {"texture", "1", "texture", "1", "view", "1", "view", "1",
                                           "texture", "0"});
    EXPECT_EQ(0, notify.exitCode) << notify.output;
    EXPECT_NE(std::string::npos,
              notify.output.find(
                      "texture 1: sent\n"
                      "texture 1: not sent (repeats the texture state last sent to this host)\n"
                      "view 1: sent\n"
                      "view 1: sent\n"
                      "texture 0: sent\n"))
            << notify.output;
}

// A stopped host: the reports its queue cannot take wait, the newest of each kind, and go once
// it runs again; the tool says which and, without a wait, that they were not delivered.
struct BusyCase {
    // Ends up in the test's name, where GoogleTest accepts only letters, digits and underscores.
    const char* name;
    const char* wait;
    int exitCode;
    // With its line end, since it is compared with a complete line.
    const char* lastLine;
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter to a fixture that is already a Test; TestWithParam would
// bring in Test a second time.
class BusyHostToolTest : public ToolsScenarioTest,
                         public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyHostToolTest, NotifySaysWhatWaitsForTheBusyHost) {
    const BusyCase& c = GetParam();
    // With --stdin the tool takes its reports line by line, which lets the test stop the host
    // between two of them.
    auto notify = ChildProcess::start(NOTIFY_PATH, {"--wait", c.wait, "--stdin"});
    ASSERT_NE(nullptr, notify);
    ASSERT_TRUE(notify->writeLine("view 1"));
    // The tool must have reached the running host before the host stops; otherwise the test would
    // not be about a busy host but about one that was not found.
    ASSERT_TRUE(notify->waitForOutput("view 1: sent\n", kTimeout)) << notify->output();
    // SIGSTOP cannot be caught or ignored. The daemon stays alive and registered but takes no more
    // calls, so its queue fills.
    ASSERT_TRUE(mHost->kill(SIGSTOP));
    // Alternating states make each of these reports differ from the one before. There must be
    // enough of them to fill the queue, as the wait for "the host is busy" below can succeed only
    // then.
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(notify->writeLine(i % 2 == 0 ? "single-layer 0" : "single-layer 1"));
    }
    // The last report of each kind; these are the states that the daemon must show in the end, as
    // `settled` below spells out.
    for (const char* line : {"view 0", "texture 1", "single-layer 1"}) {
        ASSERT_TRUE(notify->writeLine(line));
    }
    // The end of input tells the tool that no more reports follow, so its final wait can begin.
    notify->closeInput();
    ASSERT_TRUE(
            notify->waitForOutput("texture 1: pending: the host is busy, it will be "
                                  "delivered\n",
                                  kTimeout))
            << notify->output().substr(0, 2000);
    // When the tool is to give up, the host must stay stopped until it has said so. Waking the
    // host earlier could let the reports through and change the exit code.
    if (c.exitCode != 0) {
        ASSERT_TRUE(notify->waitForOutput(c.lastLine, kTimeout));
    }

    ASSERT_TRUE(mHost->kill(SIGCONT));
    // Exit code 3 means that a host was there but took no calls in time, unlike the 1 for a
    // missing service. The checks further down expect the newest states to reach the daemon in
    // both cases.
    EXPECT_EQ(c.exitCode, notify->waitExitCode(kTimeout).value_or(-1));
    notify->waitForEndOfOutput(kTimeout);
    // The last line of the tool's own (log lines of the library's exit handler may follow).
    std::istringstream lines(notify->output());
    std::string line, last;
    while (std::getline(lines, line)) {
        // Log lines are known by their prefix and skipped, so `last` ends up as the last line that
        // the tool printed itself. getline drops the line end, which the comparison below puts
        // back.
        if (line.rfind("DisplayPanel ", 0) != 0 && line.rfind("HostBinder ", 0) != 0) last = line;
    }
    EXPECT_EQ(last + "\n", c.lastLine);
    // The newest state of each kind, asked until the daemon has handled them all.
    const std::string settled = "view: off\ntexture: on\nsingle layer: on\n";
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (mHost->countOutput(settled) == 0 && std::chrono::steady_clock::now() < deadline) {
        // Counted before the command is sent, so that the wait below is for the answer to this
        // request and not for an earlier one. With 3 answers so far it waits for the fourth.
        const size_t answers = mHost->countOutput("callback: ");
        ASSERT_TRUE(mHost->writeLine("state"));
        ASSERT_TRUE(mHost->waitForOutput("callback: ", kTimeout, answers + 1));
    }
    // The loop stops at the first answer with this text, so exactly one is expected; 0 means that
    // the time ran out.
    EXPECT_EQ(1u, mHost->countOutput(settled))
            << mHost->output().substr(mHost->output().size() - 1500);
}

// The first case leaves the tool 20 s, in which the host is woken; the second leaves it no time at
// all.
INSTANTIATE_TEST_SUITE_P(
        Waits, BusyHostToolTest,
        ::testing::Values(BusyCase{"UntilTheHostRunsAgain", "20", 0, "pending reports delivered\n"},
                          BusyCase{"NotAtAll", "0", 3,
                                   "not delivered: the host took no calls within 0 s\n"}),
        [](const auto& info) { return std::string(info.param.name); });

// A host is running here, so the failure comes from the name and not from an empty service
// directory.
TEST_F(ToolsScenarioTest, DumpOfAnAbsentServiceFails) {
    Outcome dump = runTool(SERVICE_PATH, {"dump", "no_such_service"});
    EXPECT_EQ(1, dump.exitCode);
    EXPECT_EQ("Service no_such_service: not found\n", dump.output);
}

TEST_F(ToolsScenarioTest, StateShowsTheServiceDump) {
    Outcome notify = runTool(NOTIFY_PATH, {"texture", "1", "single-layer", "1"});
    EXPECT_EQ(0, notify.exitCode) << notify.output;
    // The report must have been handled before the state is asked for, or the answer could still
    // show the video as off.
    ASSERT_TRUE(mHost->waitForOutput("video state: ON\n", kTimeout)) << mHost->output();

    // The daemon's own lines, then the service's dump() of the same state (a local call).
    command("state", "mode: PANEL_MODE_NATIVE\n");
    const std::string out = mHost->output();
    // Starts at the last "nodes: ", the beginning of the newest answer, so that lines printed
    // earlier cannot satisfy the checks below.
    const size_t state = out.rfind("nodes: ");
    ASSERT_NE(std::string::npos, state) << out;
    const std::string shown = out.substr(state);
    EXPECT_NE(std::string::npos, shown.find("video: ON\n")) << shown;
    // The case of the letters tells the sources apart: the callback prints "video state: ON", the
    // service's dump "video state: on".
    EXPECT_NE(std::string::npos, shown.find("video state: on\n")) << shown;
    EXPECT_NE(std::string::npos, shown.find("texture: on\n")) << shown;
    EXPECT_NE(std::string::npos, shown.find("callback: registered\n")) << shown;
    EXPECT_NE(std::string::npos,
              shown.find("node hbm: " + FakePanel::path(PARAM_HBM) + " supported\n"))
            << shown;
}

// The service's state as `dumpsys` prints it, from another process: the tool's standard
// output travels to the host in the dump transaction.
TEST_F(ToolsScenarioTest, RemoteDumpShowsTheServiceState) {
    Outcome dump = runTool(SERVICE_PATH, {"dump", kPanelServiceName});
    EXPECT_EQ(0, dump.exitCode) << dump.output;
    // Native is the mode that SetUp() gave the daemon, so the text shows the state of the running
    // service.
    EXPECT_NE(std::string::npos, dump.output.find("mode: PANEL_MODE_NATIVE\n")) << dump.output;
}

// The second way to stop the daemon, next to SIGTERM: a command on its standard input. It too must
// end with exit code 0.
TEST_F(ToolsScenarioTest, QuitStopsTheDaemon) {
    ASSERT_TRUE(mHost->writeLine("quit"));
    EXPECT_EQ(0, mHost->waitExitCode(kTimeout).value_or(-1));

    Outcome check = runTool(SERVICE_PATH, {"check", panelmode::kPanelServiceName});
    EXPECT_EQ(1, check.exitCode) << "the registration goes with the process";
}

// A daemon whose standard output is a pipe that nobody reads: a shell starts it with its output
// in a FIFO that the shell holds open and never reads past the first line, and prints the
// daemon's pid and, at the end, its exit code.
class UnreadOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The macro returns from SetUp() before anything is started, and GoogleTest then leaves
        // out the test's body.
        SKIP_WHEN_HELPERS_ARE_EMULATED();
        mPanel.makeAllFiles();
        // $0 is the daemon and $1 the scratch directory. Opening a FIFO blocks until its other end
        // is opened too, so the daemon is put in the background and the shell then opens the
        // reading end as descriptor 3. Keeping 3 open means that the daemon's writes meet a full
        // pipe and not a closed one. Descriptor 4 carries the shell's standard input to the
        // daemon, so writeLine() on mShell reaches it. `wait` reports 128 plus the signal number
        // for a killed daemon, such as 143 for SIGTERM.
        const std::string script =
                "fifo=\"$1/out\"; mkfifo \"$fifo\" || exit 9\n"
                // An asynchronous command's standard input is /dev/null unless given another.
                "exec 4<&0\n"
                "\"$0\" <&4 4<&- >\"$fifo\" 2>\"$1/log\" &\n"
                "pid=$!\n"
                "exec 3<\"$fifo\"\n"
                "echo \"pid $pid\"\n"
                "head -n 1 <&3\n"
                "wait \"$pid\"; echo \"hostd exit $?\"\n";
        mShell = ChildProcess::start("/bin/sh", {"-c", script, HOSTD_PATH, mScratch.path()});
        ASSERT_NE(nullptr, mShell);
        // The script prints the pid before `head` passes on the daemon's first line, so once
        // "ready" is seen the pid is in the output as well.
        ASSERT_TRUE(mShell->waitForOutput("panelmode-hostd: ready\n", kTimeout))
                << mShell->output();
        const std::string out = mShell->output();
        // Skips the four characters of "pid "; stoi stops at the line end, so "pid 1234" followed
        // by other lines gives 1234.
        mHostPid = std::stoi(out.substr(out.find("pid ") + 4));
    }

    // The end of the daemon's log (its standard error), to say why a check failed.
    std::string logTail() const {
        std::ifstream in(mScratch.path() + "/log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        constexpr size_t kTail = 4000;
        // Of a log of 5000 bytes the part from byte 1000 on is shown; one of up to 4000 bytes is
        // shown whole.
        return "daemon log" +
               (log.size() > kTail ? " (end): ..." + log.substr(log.size() - kTail) : ":\n" + log);
    }

    // Waits until the node holds `contents`; false after kTimeout.
    bool waitForNode(paramId_t id, const std::string& contents) {
        auto deadline = std::chrono::steady_clock::now() + kTimeout;
        // The daemon's answers cannot be read in this fixture, so the panel's file is polled to
        // see that a command took effect.
        while (mPanel.contents(id) != contents) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    test::ScopedServiceDir mServiceDir;
    test::TempDir mScratch;
    FakePanel mPanel;
    std::unique_ptr<ChildProcess> mShell;
    // The daemon is the shell's child, not this process's: the test can signal it by this number
    // but must learn its exit code from the shell's last line.
    pid_t mHostPid = -1;
};

TEST_F(UnreadOutputTest, CommandsAndSigtermStillWork) {
    // Far more video-state lines than the pipe holds.
    std::vector<std::string> reports;
    // Gives 4000 reports in a single command line, alternating so that each changes the state.
    // With far fewer the pipe might not fill, and the test would pass without showing anything.
    for (int i = 0; i < 4000; ++i) {
        reports.push_back("view");
        reports.push_back(i % 2 == 0 ? "1" : "0");
    }
    Outcome notify = runTool(NOTIFY_PATH, reports);
    ASSERT_EQ(0, notify.exitCode) << notify.output.substr(0, 500);

    // Each command's answer goes to the full pipe too; the next command is still read.
    ASSERT_TRUE(mShell->writeLine("mode HIGH_BRIGHT"));
    // The node changes only if the daemon still reads its input while its output is stuck.
    ASSERT_TRUE(waitForNode(PARAM_HBM, "1")) << logTail();
    ASSERT_TRUE(mShell->writeLine("mode NORMAL"));
    // This is the stronger check: the daemon has by now had the first command's answer to print,
    // and a write that blocked there would keep it from reading this command.
    ASSERT_TRUE(waitForNode(PARAM_HBM, "0")) << "the second command was never applied\n"
                                             << logTail();

    ASSERT_EQ(0, ::kill(mHostPid, SIGTERM));
    // The line comes from the shell, after its `wait` has returned. Any number but 0 means that
    // the daemon did not shut down in order, for example because it was stuck on its output.
    EXPECT_TRUE(mShell->waitForOutput("hostd exit 0\n", kTimeout)) << mShell->output() << logTail();
}

}  // namespace
}  // namespace panelmode
