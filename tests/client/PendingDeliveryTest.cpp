// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// What a reporting process holds reaches every host, across real processes: a host started
// again after its death, one that starts after the reports, one that was stopped while reports
// came; and a process that exits with states pending. The host's state is read from its dump.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelNotify.h>

#include "BinderDump.h"
#include "ChildProcess.h"
#include "LogCapture.h"
#include "PanelLog.h"
#include "PanelModeService.h"
#include "ReportOutcomes.h"
#include "RoleIo.h"
#include "TempDir.h"
#include "TestRoles.h"

namespace panelmode {
namespace {

using android::sp;
using test::ChildProcess;
using test::LogCapture;
using test::LogLine;
using Outcome = PanelModeService::ReportOutcome;

constexpr std::chrono::seconds kTimeout(20);
constexpr int kTimeoutMs = 20000;

// The host's dump (through its service, from this process), one line each; empty when the
// service cannot be reached.
std::vector<std::string> dumpLines() {
    sp<android::IBinder> binder =
            android::defaultServiceManager()->checkService(android::String16(kPanelServiceName));
    if (binder == nullptr) return {};
    const test::BinderDump dump = test::dumpThroughPipe(binder.get());
    if (dump.status != android::NO_ERROR) return {};
    const std::string& text = dump.text;
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool hasAll(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    for (const std::string& w : wanted) {
        if (std::find(lines.begin(), lines.end(), w) == lines.end()) return false;
    }
    return true;
}

// The number after "<key>: " in the dump.
long dumpCount(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& line : lines) {
        if (line.rfind(key + ": ", 0) == 0) return std::stol(line.substr(key.size() + 2));
    }
    return -1;
}

long reportsHeard(const std::vector<std::string>& lines) {
    return dumpCount(lines, "reports view") + dumpCount(lines, "reports texture") +
           dumpCount(lines, "reports single layer");
}

// Waits until the host's dump holds every line of `wanted`: the time it took, or -1.
long millisecondsUntilDumpShows(const std::vector<std::string>& wanted) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (hasAll(dumpLines(), wanted)) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        }
        if (elapsed > kTimeout) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The library's lines of this process that say a state was handed to a host.
size_t handedLines() {
    size_t count = 0;
    for (const LogLine& line : test::panelLog()) {
        if (line.priority == ANDROID_LOG_DEBUG && line.message.rfind("iPanelNotify", 0) == 0) {
            ++count;
        }
    }
    return count;
}

// The host layer's line for a lookup that found the socket of a process that has ended.
const LogLine kNameHolderGoneLog{ANDROID_LOG_DEBUG, "HostBinder",
                                 std::string("service '") + kPanelServiceName +
                                         "' was registered by a process that is gone"};

const std::vector<std::string> kVideoOnByTexture = {"video state: on", "view: off", "texture: on",
                                                    "single layer: on"};

class PendingDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    std::unique_ptr<ChildProcess> startHost() {
        mHostStarted = std::chrono::steady_clock::now();
        auto host = ChildProcess::startRole("host");
        if (host == nullptr || !host->waitForOutput("READY\n", kTimeout)) {
            ADD_FAILURE() << "the host did not start: " << (host ? host->output() : "");
            return nullptr;
        }
        return host;
    }

    // Waits until the host's dump shows `wanted`, and prints how long that took from the start
    // of the host's process (and from its READY, which it says once it serves). False when it
    // never does.
    bool hostComesTo(const std::vector<std::string>& wanted, const std::string& what) {
        const long sinceReady = millisecondsUntilDumpShows(wanted);
        if (sinceReady < 0) return false;
        const long sinceStart =
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - mHostStarted)
                                          .count());
        printf("[ figures  ] %s: %ld ms after the host process started, %ld ms after it said "
               "READY\n",
               what.c_str(), sinceStart, sinceReady);
        return true;
    }

    // Waits until the host has handled what this process handed it before: a report of a
    // kind it refuses, logged, comes after them.
    static void sync(const ChildProcess& host) {
        const std::string refused = test::formatLogLine(test::unsupportedKindLog(99)) + "\n";
        const size_t before = host.countOutput(refused);
        sp<IPanelService> service = PanelModeService::getPanelModeService();
        ASSERT_NE(nullptr, service);
        service->setValue(99, 0);
        ASSERT_TRUE(host.waitForOutput(refused, kTimeout, before + 1)) << host.output();
    }

    test::ScopedServiceDir mServiceDir;
    std::chrono::steady_clock::time_point mHostStarted;
};

struct HostEnd {
    const char* name;
    bool killed;  // SIGKILL, or a clean exit (its input closed)
};

void PrintTo(const HostEnd& end, std::ostream* os) {
    *os << end.name;
}

class RestartedHostTest : public PendingDeliveryTest,
                          public ::testing::WithParamInterface<HostEnd> {};

// A reporter that reported texture 1 and single layer 1 stays quiet while its video plays; the
// host goes and a new one starts: the new host shows the video on, with no further report.
TEST_P(RestartedHostTest, QuietReporterBringsTheNewHostToItsState) {
    auto first = startHost();
    ASSERT_NE(nullptr, first);
    iPanelNotifyTextureVideoState(1);
    iPanelNotifySfSingleLayer(1);
    ASSERT_GE(millisecondsUntilDumpShows(kVideoOnByTexture), 0);

    if (GetParam().killed) {
        ASSERT_TRUE(first->kill(SIGKILL));
    } else {
        first->closeInput();
    }
    ASSERT_TRUE(first->waitExit(kTimeout));
    auto second = startHost();
    ASSERT_NE(nullptr, second);

    ASSERT_TRUE(hostComesTo(kVideoOnByTexture,
                            std::string("new host up to date, the old one ") + GetParam().name))
            << "the new host never showed the video on:\n"
            << second->output();
    LogCapture& log = LogCapture::instance();
    EXPECT_EQ(1u, log.count(test::resentLog("iPanelNotifyTextureVideoState", 1)));
    EXPECT_EQ(1u, log.count(test::resentLog("iPanelNotifySfSingleLayer", 1)));
    EXPECT_EQ(4u, handedLines()) << "the two reports, and each re-sent once";
    EXPECT_EQ(0u, PanelModeService::pendingReports());
}

INSTANTIATE_TEST_SUITE_P(HostEnds, RestartedHostTest,
                         ::testing::Values(HostEnd{"Killed", true}, HostEnd{"Exited", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reports made before any host exists reach the first one to register.
TEST_F(PendingDeliveryTest, HostThatStartsAfterTheReportsIsBroughtToThem) {
    EXPECT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    EXPECT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    EXPECT_EQ(Outcome::kNotNeeded, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 0));

    auto host = startHost();
    ASSERT_NE(nullptr, host);

    ASSERT_TRUE(hostComesTo(kVideoOnByTexture, "host that started after the reports up to date"))
            << host->output();
    EXPECT_EQ(2u, handedLines());
    EXPECT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(0));
}

// A reporter whose states waited for the first host follows it when it is replaced: once the
// first host's death has been heard, and only then, the second host starts, and it is brought
// to the states with no further report.
TEST_F(PendingDeliveryTest, ReporterThatWaitedForTheFirstHostReachesTheSecondAfterARestart) {
    ASSERT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1));
    ASSERT_EQ(Outcome::kPendingNoService, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    auto first = startHost();
    ASSERT_NE(nullptr, first);
    ASSERT_TRUE(hostComesTo(kVideoOnByTexture, "first host up to date")) << first->output();

    const LogLine died = test::serviceDiedLog(
            android::IInterface::asBinder(PanelModeService::getPanelModeService()).get());
    LogCapture::instance().clear();
    ASSERT_TRUE(first->kill(SIGKILL));
    ASSERT_TRUE(first->waitExit(kTimeout));
    ASSERT_TRUE(LogCapture::instance().waitFor(died, kTimeout));
    // The death's handling looks for a host once (the host layer says the name's holder is
    // gone): the second host comes after that.
    ASSERT_TRUE(LogCapture::instance().waitFor(kNameHolderGoneLog, kTimeout))
            << ::testing::PrintToString(LogCapture::instance().lines());
    auto second = startHost();
    ASSERT_NE(nullptr, second);

    ASSERT_TRUE(hostComesTo(kVideoOnByTexture, "second host up to date"))
            << "the second host never showed the video on:\n"
            << second->output();
    LogCapture& log = LogCapture::instance();
    EXPECT_EQ(1u, log.count(test::resentLog("iPanelNotifyTextureVideoState", 1)));
    EXPECT_EQ(1u, log.count(test::resentLog("iPanelNotifySfSingleLayer", 1)));
    EXPECT_EQ(0u, PanelModeService::pendingReports());
}

// The pattern of a flood: every kind, both states, 20,001 reports, then view 0, texture 1 and
// single layer 1.
std::vector<std::pair<int, int>> floodReports() {
    std::vector<std::pair<int, int>> reports;
    // The view stays off, so that the conflict rule never clears the texture flag at the host,
    // whichever part of the flood the transport took.
    for (int i = 0; i < 20001; ++i) {
        reports.emplace_back(i % 3, i % 3 == MSG_VIEW_VIDEO_STATE ? 0 : (i / 3) % 2);
    }
    reports.emplace_back(MSG_VIEW_VIDEO_STATE, 0);
    reports.emplace_back(MSG_TEXTURE_VIDEO_STATE, 1);
    reports.emplace_back(MSG_SF_SINGLE_LAYER, 1);
    return reports;
}

// The host is stopped while this process floods it. What the transport took before it was full
// (its queue, as a device's async space) reaches the host; of the rest only the newest state of
// each kind waits, and goes once the host runs again: it settles on exactly the last state of
// each kind, and hears nothing else.
TEST_F(PendingDeliveryTest, StoppedHostSettlesOnTheNewestStateOfEachKind) {
    auto host = startHost();
    ASSERT_NE(nullptr, host);
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 1));
    ASSERT_TRUE(host->kill(SIGSTOP));

    size_t mostPending = 0;
    size_t sent = 0, busy = 0;
    for (const auto& [kind, state] : floodReports()) {
        const Outcome outcome = PanelModeService::report(kind, state);
        sent += outcome == Outcome::kSent ? 1 : 0;
        busy += outcome == Outcome::kPendingBusy ? 1 : 0;
        mostPending = std::max(mostPending, PanelModeService::pendingReports());
    }
    EXPECT_GT(busy, 0u) << "the stopped host's transport was never full";
    EXPECT_LE(mostPending, 3u) << "one state per kind at most";
    // View 0 and single layer 1 wait; texture 1 too, unless it is what the host was handed.
    const size_t pendingAtEnd = PanelModeService::pendingReports();
    EXPECT_GE(pendingAtEnd, 2u);

    ASSERT_TRUE(host->kill(SIGCONT));
    ASSERT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(kTimeoutMs));
    sync(*host);

    const std::vector<std::string> dump = dumpLines();
    EXPECT_TRUE(hasAll(dump, kVideoOnByTexture)) << ::testing::PrintToString(dump);
    EXPECT_EQ(reportsHeard(dump), static_cast<long>(handedLines()))
            << "the host heard exactly what was handed to it";
    EXPECT_EQ(handedLines(), 1 + sent + pendingAtEnd)
            << "the first report, those of the flood taken at once, the newest that waited";
    EXPECT_LT(handedLines(), 1 + floodReports().size())
            << "the states that newer ones replaced while the host refused were never sent";
    EXPECT_EQ(1u, LogCapture::instance().count(test::hostBusyLog(android::FAILED_TRANSACTION)));
    printf("[ figures  ] stopped host flooded with 20004 reports: %zu taken at once, %zu pending "
           "at most, %zu pending at the end; the host heard %ld\n",
           sent, mostPending, pendingAtEnd, reportsHeard(dump));
}

// A texture report that a full transport refused was not heard: the same state again is sent.
TEST_F(PendingDeliveryTest, TextureRefusedByAFullQueueIsSentWhenReportedAgain) {
    auto host = startHost();
    ASSERT_NE(nullptr, host);
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    ASSERT_TRUE(host->kill(SIGSTOP));
    // Texture states that change each time, until the transport refuses one (the library says
    // so once in its log).
    int texture = 0;
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 1000000) << "the transport never filled";
        texture ^= 1;
        if (PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, texture) == Outcome::kPendingBusy) {
            break;
        }
    }
    EXPECT_EQ(1u, LogCapture::instance().count(test::hostBusyLog(android::FAILED_TRANSACTION)));

    EXPECT_EQ(Outcome::kPendingBusy, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, texture))
            << "not a repeat: the host never had it";
    ASSERT_TRUE(host->kill(SIGCONT));
    ASSERT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(kTimeoutMs));
    sync(*host);

    EXPECT_TRUE(
            hasAll(dumpLines(), {texture ? "texture: on" : "texture: off", "single layer: on"}));
    EXPECT_EQ(1u, LogCapture::instance().count(
                          test::sentAfterWaitLog("iPanelNotifyTextureVideoState", texture)));
    EXPECT_EQ(Outcome::kRepeat, PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, texture))
            << "now the host has it";
}

// After a busy spell (the host stopped until its queue was full, then running again and caught
// up), the host takes calls as before: the next reports, of states it has not heard, go at
// once.
TEST_F(PendingDeliveryTest, ReportAfterABusySpellGoesToTheHostAtOnce) {
    auto host = startHost();
    ASSERT_NE(nullptr, host);
    ASSERT_EQ(Outcome::kSent, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 1));
    ASSERT_TRUE(host->kill(SIGSTOP));
    const LogLine refused = test::hostBusyLog(android::FAILED_TRANSACTION);
    int texture = 0;
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 1000000) << "the transport never filled";
        texture ^= 1;
        if (PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, texture) == Outcome::kPendingBusy) {
            break;
        }
    }
    ASSERT_TRUE(host->kill(SIGCONT));
    ASSERT_EQ(Outcome::kSent, PanelModeService::waitForPendingReports(kTimeoutMs));

    EXPECT_EQ(Outcome::kSent, PanelModeService::report(MSG_SF_SINGLE_LAYER, 1));
    EXPECT_EQ(0u, PanelModeService::pendingReports());
    EXPECT_EQ(Outcome::kSent, PanelModeService::report(MSG_VIEW_VIDEO_STATE, 0));
    sync(*host);
    EXPECT_TRUE(hasAll(dumpLines(), {"view: off", "single layer: on"}))
            << ::testing::PrintToString(dumpLines());
    EXPECT_EQ(1u, LogCapture::instance().count(refused)) << "one busy spell";
}

// pending_exit_reporter: reports texture 1 while no host exists, says "PENDING <kinds
// pending>" and "EXITING", and returns from main.
TEST_ROLE(pending_exit_reporter) {
    LogCapture::instance();
    if (PanelModeService::report(MSG_TEXTURE_VIDEO_STATE, 1) != Outcome::kPendingNoService) {
        return 2;
    }
    test::say("PENDING " + std::to_string(PanelModeService::pendingReports()));
    test::say("EXITING");
    return 0;
}

// The exit handler waits for a connected host only: a process whose state waits for a host
// that does not exist exits at once, within less than the 5 s it would give a connected host
// (the bound leaves room for a slow machine, and for ThreadSanitizer, which sleeps a second at
// exit).
TEST_F(PendingDeliveryTest, ReporterWithoutAHostExitsAtOnce) {
    auto reporter = ChildProcess::startRole("pending_exit_reporter");
    ASSERT_NE(nullptr, reporter);
    ASSERT_TRUE(reporter->waitForOutput("EXITING\n", kTimeout)) << reporter->output();
    EXPECT_NE(std::string::npos, reporter->output().find("PENDING 1\n")) << reporter->output();

    const auto exiting = std::chrono::steady_clock::now();
    const std::optional<int> code = reporter->waitExitCode(std::chrono::seconds(4));
    ASSERT_TRUE(code.has_value()) << "still in its exit handler after 4 s";
    printf("[ figures  ] the reporter exited %lld ms after it said EXITING\n",
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - exiting)
                                          .count()));
    EXPECT_EQ(0, *code) << reporter->output();
}

// flood_reporter: connects, and on "go" sends the flood's reports; then says
// "HANDED <states handed so far> PENDING <kinds pending>" and "EXITING", and returns from main,
// leaving the rest to the library's exit handler.
TEST_ROLE(flood_reporter) {
    LogCapture::instance();
    if (PanelModeService::getPanelModeService() == nullptr) return 2;
    test::announceReady();
    std::string line;
    if (!test::readInputLine(&line) || line != "go") return 3;
    for (const auto& [kind, state] : floodReports()) PanelModeService::report(kind, state);
    test::say("HANDED " + std::to_string(handedLines()) + " PENDING " +
              std::to_string(PanelModeService::pendingReports()));
    test::say("EXITING");
    return 0;
}

// A process that exits with states pending waits for them (at most one per kind) to go to its
// host, and for nothing that newer states replaced.
TEST_F(PendingDeliveryTest, ExitingReporterWaitsOnlyForItsPendingStates) {
    auto host = startHost();
    ASSERT_NE(nullptr, host);
    auto reporter = ChildProcess::startRole("flood_reporter");
    ASSERT_NE(nullptr, reporter);
    ASSERT_TRUE(reporter->waitForOutput("READY\n", kTimeout)) << reporter->output();
    ASSERT_TRUE(host->kill(SIGSTOP));
    ASSERT_TRUE(reporter->writeLine("go"));
    ASSERT_TRUE(reporter->waitForOutput("EXITING\n", kTimeout)) << reporter->output();

    // The reporter is in its exit handler now, waiting for the host to take its pending states.
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->kill(SIGCONT));
    EXPECT_EQ(0, reporter->waitExitCode(kTimeout).value_or(-1));
    printf("[ figures  ] the reporter exited %lld ms after its host ran again\n",
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - resumed)
                                          .count()));

    long handed = 0, pending = 0;
    const std::string out = reporter->output();
    ASSERT_EQ(2,
              sscanf(out.c_str() + out.find("HANDED"), "HANDED %ld PENDING %ld", &handed, &pending))
            << out;
    EXPECT_GE(pending, 2) << "view 0 and single layer 1 at least";
    EXPECT_GE(millisecondsUntilDumpShows(kVideoOnByTexture), 0) << "the pending states went";
    EXPECT_EQ(reportsHeard(dumpLines()), handed + pending)
            << "what was handed before, and the pending states at exit";
}

}  // namespace
}  // namespace panelmode
