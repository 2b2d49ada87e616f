// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A reporting process that forks while another of its threads reports: its children, whether
// they report or exit at once, neither use binder nor wait for anything of their parent's, and
// none of them hangs or aborts; the parent's host ends on the parent's newest state. A host's
// child registers no service. The forking processes fork without exec on purpose, inside role
// processes of their own.

#define LOG_TAG "PanelTest"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "ChildProcess.h"
#include "ForkWithoutExec.h"
#include "LogHook.h"
#include "PanelLog.h"
#include "PanelModeService.h"
#include "RoleIo.h"
#include "TempDir.h"
#include "TestRoles.h"

namespace panelmode {
namespace {

using test::ChildProcess;
using test::formatLogLine;
using test::say;
using Outcome = PanelModeService::ReportOutcome;

constexpr std::chrono::seconds kTimeout(20);
constexpr int kChildren = 8;  // every other one reports before it exits
constexpr int kSyncKind = 99;
// Exit codes of a reporting child whose report or lookup was not refused.
constexpr int kReportNotDropped = 3;
constexpr int kLookupNotRefused = 4;
constexpr int kPendingSeen = 5;
constexpr int kWaitNotRefused = 6;

const std::string kDroppedText =
        "iPanelNotifyViewVideoState: state=0 dropped: this process was forked from one that used "
        "binder, which a forked child cannot use; the library drops its reports";

// The lowest priority that writeLogLine() writes: the reporter's thread logs every report at
// DEBUG, which the reporter's output does without.
int sWrittenPriority = ANDROID_LOG_INFO;

// Writes each line of sWrittenPriority and above to standard error in one write() of a buffer
// on the stack, in test::formatLogLine()'s form: a forked child logs while the parent's other
// thread may have been inside a logger that takes a lock.
void writeLogLine(int priority, const char* tag, const char* message) {
    if (priority < sWrittenPriority) return;
    char line[512];
    const int length = snprintf(line, sizeof(line), "LOG %d %s: %s\n", priority, tag, message);
    if (length > 0) {
        test::writeAll(STDERR_FILENO,
                       std::string(line, std::min(static_cast<size_t>(length), sizeof(line) - 1)));
    }
}

// The child that reports: every kind, each dropped, then exit() through the exit handlers.
void reportThenExit() {
    if (PanelModeService::report(MSG_VIEW_VIDEO_STATE, 0) != Outcome::kDroppedInChild) {
        _exit(kReportNotDropped);
    }
    iPanelNotifyTextureVideoState(1);
    iPanelNotifySfSingleLayer(1);
    iPanelNotifyViewVideoState(1);
    if (PanelModeService::getPanelModeService() != nullptr) _exit(kLookupNotRefused);
    // What the parent left pending is not the child's.
    if (PanelModeService::pendingReports() != 0) _exit(kPendingSeen);
    if (PanelModeService::waitForPendingReports(20000) != Outcome::kDroppedInChild) {
        _exit(kWaitNotRefused);
    }
    exit(0);
}

void exitAtOnce() {
    exit(0);
}

// forking_reporter: reports on commands, with a thread that reports meanwhile, and forks
// children. Says READY, then:
//   view|texture|single STATE  that report
//   fill            reports (bounded) until a state is pending: says "PENDING" or "NOT PENDING"
//   start-thread    a thread reports view 1 and 0 in turn, without pause, until stop-thread
//   stop-thread
//   fork            forks kChildren children in turn, reporting ones and ones that exit at
//                   once, each waited for (bounded): "CHILD <i> <outcome>" (forkAndWait()),
//                   until one does not exit(0)
//   final           reports view 1, texture 0 and single 0, waits for them to be delivered and
//                   sends a report of an unsupported kind behind them: "FINAL SENT", or
//                   "FINAL NOT SENT <outcome>"
TEST_ROLE(forking_reporter) {
    test::installLogSink(writeLogLine, ANDROID_LOG_DEBUG);
    std::atomic<bool> running{false};
    std::thread reporter;
    say("READY");
    const int rc = test::commandLoop([&](const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        int state = 0;
        in >> verb;
        if (verb == "view" && in >> state) {
            iPanelNotifyViewVideoState(state);
        } else if (verb == "texture" && in >> state) {
            iPanelNotifyTextureVideoState(state);
        } else if (verb == "single" && in >> state) {
            iPanelNotifySfSingleLayer(state);
        } else if (verb == "fill") {
            for (int i = 0; i < 1000000 && PanelModeService::pendingReports() == 0; ++i) {
                iPanelNotifyViewVideoState(i & 1);
            }
            say(PanelModeService::pendingReports() > 0 ? "PENDING" : "NOT PENDING");
        } else if (verb == "start-thread" && !running.load()) {
            running.store(true);
            reporter = std::thread([&running] {
                for (int i = 0; running.load(); ++i) iPanelNotifyViewVideoState(i & 1);
            });
        } else if (verb == "stop-thread" && running.load()) {
            running.store(false);
            reporter.join();
        } else if (verb == "fork") {
            for (int i = 0; i < kChildren; ++i) {
                const auto body = i % 2 == 0 ? reportThenExit : exitAtOnce;
                const test::ForkOutcome outcome = test::forkAndWait(body, kTimeout);
                say("CHILD " + std::to_string(i) + " " + outcome);
                // One failure says enough, and the next child's wait would be as long.
                if (outcome != "EXITED 0") break;
            }
        } else if (verb == "final") {
            iPanelNotifyViewVideoState(1);
            iPanelNotifyTextureVideoState(0);
            iPanelNotifySfSingleLayer(0);
            const Outcome outcome = PanelModeService::waitForPendingReports(20000);
            android::sp<IPanelService> service = PanelModeService::getPanelModeService();
            if (outcome != Outcome::kSent || service == nullptr) {
                say("FINAL NOT SENT " + std::to_string(static_cast<int>(outcome)));
            } else {
                service->setValue(kSyncKind, 0);
                say("FINAL SENT");
            }
        } else {
            return false;
        }
        return true;
    });
    if (running.exchange(false)) reporter.join();
    return rc;
}

// The child of a host: brings the panel up again, which registers no service there.
void hostAgainThenExit() {
    PanelMode::getInstance();
    PanelMode::freeInstance();
    exit(0);
}

// forking_host: brings the panel up (registering the service), takes it down, says READY, and
// on "fork" forks a child that brings it up again: "CHILD <outcome>".
TEST_ROLE(forking_host) {
    sWrittenPriority = ANDROID_LOG_DEBUG;
    test::installLogSink(writeLogLine, ANDROID_LOG_DEBUG);
    PanelMode::getInstance();
    PanelMode::freeInstance();
    say("READY");
    return test::commandLoop([](const std::string& line) {
        if (line != "fork") return false;
        say("CHILD " + test::forkAndWait(hostAgainThenExit, kTimeout));
        return true;
    });
}

// What the host is doing while the reporter forks.
enum class HostAtFork { kRunning, kStopped, kAbsent };

struct ForkCase {
    const char* name;
    HostAtFork host;
};

class ForkedReporterTest : public ::testing::TestWithParam<ForkCase> {
protected:
    static std::unique_ptr<ChildProcess> start(const char* role,
                                               const test::Environment& env = {}) {
        auto child = ChildProcess::startRole(role, {}, env);
        EXPECT_NE(child, nullptr);
        if (child != nullptr) {
            EXPECT_TRUE(child->waitForOutput("READY\n", kTimeout)) << child->output();
        }
        return child;
    }

    static void run(ChildProcess& child, const std::string& command) {
        const std::string done = "DONE " + command + "\n";
        const size_t before = child.countOutput(done);
        ASSERT_TRUE(child.writeLine(command));
        ASSERT_TRUE(child.waitForOutput(done, kTimeout, before + 1)) << child.output();
    }

    // The value of the host's last callback line, or -1 when it has none.
    static int lastCallback(const ChildProcess& host) {
        std::istringstream in(host.output());
        std::string line;
        int value = -1;
        while (std::getline(in, line)) {
            if (line.rfind("CALLBACK ", 0) == 0) value = std::stoi(line.substr(9));
        }
        return value;
    }

    test::ScopedServiceDir mServiceDir;
};

// The reporter holds a state that waits at the fork (the host is stopped or absent), or
// reports to a running host, and another of its threads reports all along. Each child ends
// with exit(0) (a hang is killed when the wait ends, and says "HUNG"), a reporting child logs
// one line whatever the number of its reports, and the host ends on the reporter's newest
// state, delivered after the forks.
TEST_P(ForkedReporterTest, ChildrenNeverHangAndParentKeepsItsHost) {
    const HostAtFork at = GetParam().host;
    std::unique_ptr<ChildProcess> host;
    if (at != HostAtFork::kAbsent) host = start("host");
    auto reporter = start("forking_reporter", test::forkingRoleEnvironment());
    ASSERT_NE(reporter, nullptr);

    run(*reporter, "view 1");
    if (at == HostAtFork::kStopped) {
        ASSERT_TRUE(host->waitForOutput("CALLBACK 1\n", kTimeout)) << host->output();
        ASSERT_TRUE(host->kill(SIGSTOP));
        run(*reporter, "fill");
        ASSERT_NE(reporter->countOutput("\nPENDING\n"), 0u) << reporter->output();
    }
    run(*reporter, "start-thread");
    run(*reporter, "fork");
    run(*reporter, "stop-thread");

    const std::string output = reporter->output();
    for (int i = 0; i < kChildren; ++i) {
        EXPECT_NE(output.find("CHILD " + std::to_string(i) + " EXITED 0\n"), std::string::npos)
                << "child " << i << " (" << (i % 2 == 0 ? "reports" : "exits at once")
                << ") did not exit(0) by itself:\n"
                << output;
    }
    EXPECT_EQ(reporter->countOutput(kDroppedText + "\n"), static_cast<size_t>(kChildren / 2))
            << "each reporting child logs its dropped reports once:\n"
            << output;

    if (at == HostAtFork::kStopped) {
        ASSERT_TRUE(host->kill(SIGCONT));
    }
    if (at == HostAtFork::kAbsent) host = start("host");
    ASSERT_NE(host, nullptr);
    run(*reporter, "final");
    ASSERT_NE(reporter->countOutput("FINAL SENT\n"), 0u) << reporter->output();
    ASSERT_TRUE(host->waitForOutput(formatLogLine(test::unsupportedKindLog(kSyncKind)), kTimeout))
            << host->output();
    EXPECT_EQ(lastCallback(*host), 1) << host->output();
    EXPECT_EQ(reporter->stop(kTimeout), 0) << reporter->output();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ForkedReporterTest,
                         ::testing::Values(ForkCase{"Running", HostAtFork::kRunning},
                                           ForkCase{"Stopped", HostAtFork::kStopped},
                                           ForkCase{"Absent", HostAtFork::kAbsent}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host's child that calls getInstance() registers no service (libbinder would abort it) and
// says why; panel control works without the service, and the child exits by itself.
TEST(ForkedHostTest, ChildOfHostRegistersNoService) {
    test::ScopedServiceDir serviceDir;
    auto host = ChildProcess::startRole("forking_host", {}, test::forkingRoleEnvironment());
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->waitForOutput("READY\n", kTimeout)) << host->output();
    const std::string registered = formatLogLine(test::kRegisteredLog) + "\n";
    ASSERT_EQ(host->countOutput(registered), 1u) << host->output();

    ASSERT_TRUE(host->writeLine("fork"));
    ASSERT_TRUE(host->waitForOutput("CHILD ", kTimeout)) << host->output();
    EXPECT_TRUE(host->waitForOutput("CHILD EXITED 0\n", kTimeout)) << host->output();
    const std::string refused = formatLogLine(
            test::panelError("getInstance: not adding service " + test::kServiceInLog +
                             ": this process was forked from one that used binder"));
    EXPECT_EQ(host->countOutput(refused + "\n"), 1u) << host->output();
    EXPECT_EQ(host->countOutput(registered), 1u) << "the child registered the service:\n"
                                                 << host->output();
    EXPECT_EQ(host->stop(kTimeout), 0) << host->output();
}

}  // namespace
}  // namespace panelmode
