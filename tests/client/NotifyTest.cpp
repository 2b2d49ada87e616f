// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The notification functions and the connection inside one process: with the host's own
// service in the same process (direct calls), with no service at all, and with a host in
// another process.

#include <panelmode/PanelNotify.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <panelmode/PanelMode.h>

#include "PanelModeService.h"

#include <panelmode/IPanelService.h>
#include "CallbackRecorder.h"
#include "ChildProcess.h"
#include "PanelLog.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using test::LogCapture;
using test::LogLine;
using test::panelDebug;
using test::panelError;
using test::panelInfo;
using test::panelLog;
using test::recordedVideoStates;
using test::recordedVideoThreads;
using test::recordVideoState;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using test::formatLogLine;
using test::kConflictLog;
using test::kNotReconnectedLog;
using test::kReconnectedLog;
using test::kServiceDiedText;
using test::kServiceNotFoundLog;
using test::kVideoOnLog;
using test::notifyLog;
using test::resentLog;
using test::unsupportedKindLog;

// The host's own process: the lookup finds the local service object.
class InHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        mMode = PanelMode::getInstance();
        mMode->registerVideoCallback(recordVideoState);
        LogCapture::instance().clear();
    }

    test::ScopedServiceDir mServiceDir;
    PanelMode* mMode = nullptr;
};

TEST_F(InHostTest, ReportRunsOnCallersThreadBeforeReturning) {
    // No binder thread was started: only a direct call can reach the arbiter.
    iPanelNotifyViewVideoState(1);

    ASSERT_THAT(recordedVideoStates(), ElementsAre(1));
    EXPECT_EQ(std::this_thread::get_id(), recordedVideoThreads()[0]);
    EXPECT_THAT(panelLog(), ElementsAre(notifyLog("iPanelNotifyViewVideoState", 1), kVideoOnLog));
}

void reportOffFromCallback(int value) {
    recordVideoState(value);
    if (value == 1) iPanelNotifyViewVideoState(0);
}

TEST_F(InHostTest, CallbackMayReportThroughTheService) {
    mMode->registerVideoCallback(reportOffFromCallback);

    iPanelNotifyViewVideoState(1);

    EXPECT_THAT(recordedVideoStates(), ElementsAre(1, 0));
}

struct DedupeCase {
    const char* name;
    std::vector<int> states;
    std::vector<int> sent;
};

void PrintTo(const DedupeCase& c, std::ostream* os) {
    *os << c.name;
}

class TextureDedupeTest : public InHostTest, public ::testing::WithParamInterface<DedupeCase> {};

TEST_P(TextureDedupeTest, OnlyChangesOfTheRawStateAreSent) {
    for (int state : GetParam().states) iPanelNotifyTextureVideoState(state);

    std::vector<LogLine> expected;
    for (int state : GetParam().sent) {
        expected.push_back(notifyLog("iPanelNotifyTextureVideoState", state));
    }
    std::vector<LogLine> sent;
    for (const LogLine& line : panelLog()) {
        if (line.message.rfind("iPanelNotify", 0) == 0) sent.push_back(line);
    }
    EXPECT_EQ(expected, sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextureDedupeTest,
                         ::testing::Values(DedupeCase{"FirstOffIsNotSent", {0}, {}},
                                           DedupeCase{"RepeatIsNotSent", {1, 1}, {1}},
                                           DedupeCase{"RawValuesCompared", {2, 1}, {2, 1}},
                                           DedupeCase{"NegativeIsSentUnchanged", {-5, -5}, {-5}},
                                           DedupeCase{"OnOffOffOn", {1, 0, 0, 1}, {1, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InHostTest, ViewAndSingleLayerRepeatsAreSent) {
    iPanelNotifyViewVideoState(0);
    iPanelNotifyViewVideoState(0);
    iPanelNotifySfSingleLayer(1);
    iPanelNotifySfSingleLayer(1);

    EXPECT_THAT(panelLog(), ElementsAre(notifyLog("iPanelNotifyViewVideoState", 0),
                                        notifyLog("iPanelNotifyViewVideoState", 0),
                                        notifyLog("iPanelNotifySfSingleLayer", 1),
                                        notifyLog("iPanelNotifySfSingleLayer", 1)));
}

TEST_F(InHostTest, TextureRefusedByHostStillCountsAsSent) {
    iPanelNotifyViewVideoState(1);
    iPanelNotifyTextureVideoState(1);  // refused: the view flag is set
    iPanelNotifyTextureVideoState(1);  // a repeat: not sent again

    const LogLine conflict = kConflictLog;
    EXPECT_EQ(1u, LogCapture::instance().count(conflict));
    EXPECT_EQ(1u, LogCapture::instance().count(notifyLog("iPanelNotifyTextureVideoState", 1)));
}

// Waits (bounded) until `done()`; false when it never is.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// No service registered anywhere.
class NoServiceTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }
    test::ScopedServiceDir mServiceDir;
};

TEST_F(NoServiceTest, FirstUseLooksUpTwiceAndGivesNothing) {
    EXPECT_FALSE(android::Singleton<PanelModeService>::hasInstance());

    EXPECT_EQ(nullptr, PanelModeService::getPanelModeService());

    EXPECT_TRUE(android::Singleton<PanelModeService>::hasInstance());
    EXPECT_THAT(panelLog(),
                ElementsAre(kServiceNotFoundLog, kServiceNotFoundLog, kNotReconnectedLog));
}

TEST_F(NoServiceTest, EveryCallLooksUpAgainAndTheReportsWait) {
    iPanelNotifyViewVideoState(1);
    iPanelNotifyTextureVideoState(1);
    iPanelNotifySfSingleLayer(1);

    EXPECT_THAT(panelLog(), ElementsAre(kServiceNotFoundLog, kServiceNotFoundLog,
                                        kNotReconnectedLog, kServiceNotFoundLog, kNotReconnectedLog,
                                        kServiceNotFoundLog, kNotReconnectedLog))
            << "no report line: nothing was sent";
    EXPECT_EQ(3u, PanelModeService::pendingReports());
}

// The service registers in this very process: the registration callback hands the waiting
// state to the host's own object, and the same state reported again is then a repeat.
TEST_F(NoServiceTest, WaitingStateGoesToTheServiceThatRegisters) {
    iPanelNotifyTextureVideoState(1);
    ASSERT_EQ(1u, PanelModeService::pendingReports());

    PanelMode::getInstance();
    ASSERT_EQ(PanelModeService::ReportOutcome::kSent,
              PanelModeService::waitForPendingReports(20000));
    iPanelNotifyTextureVideoState(1);

    EXPECT_EQ(1u, LogCapture::instance().count(kReconnectedLog));
    EXPECT_EQ(1u,
              LogCapture::instance().count(test::resentLog("iPanelNotifyTextureVideoState", 1)));
    EXPECT_EQ(0u, LogCapture::instance().count(notifyLog("iPanelNotifyTextureVideoState", 1)))
            << "the second report repeats what the host was handed";
}

// A service directory that cannot be used (writable by others) is said once while the states
// wait, however often the library's thread looks for the service meanwhile, and once more,
// with a count, when it can be used again.
TEST_F(NoServiceTest, RefusedServiceDirectoryIsSaidOncePerEpisode) {
    ASSERT_EQ(0, chmod(mServiceDir.path().c_str(), 0777));
    const auto refusals = [] {
        size_t count = 0;
        for (const LogLine& line : LogCapture::instance().lines()) {
            if (line.tag == "HostBinder" &&
                line.message.rfind("refusing service directory", 0) == 0) {
                ++count;
            }
        }
        return count;
    };

    iPanelNotifyViewVideoState(1);
    iPanelNotifyTextureVideoState(1);
    ASSERT_EQ(2u, PanelModeService::pendingReports());
    // The thread looks again after 50, 100, 200, 400 and 800 ms: five lookups in the window.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(1u, refusals()) << ::testing::PrintToString(LogCapture::instance().lines());

    ASSERT_EQ(0, chmod(mServiceDir.path().c_str(), 0700));
    const std::string usable = "service directory '" + mServiceDir.path() + "' is usable again";
    EXPECT_TRUE(eventually([&] {
        for (const LogLine& line : LogCapture::instance().lines()) {
            if (line.message.rfind(usable, 0) == 0) return true;
        }
        return false;
    })) << ::testing::PrintToString(LogCapture::instance().lines());
    EXPECT_EQ(1u, refusals());
}

TEST_F(NoServiceTest, ConcurrentFirstCallsCreateOneConnection) {
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            EXPECT_EQ(nullptr, PanelModeService::getPanelModeService());
        });
    }
    for (auto& t : threads) t.join();

    // One constructor, one first lookup; then each thread finds the object disconnected and
    // makes its own attempt.
    EXPECT_EQ(1u + kThreads, LogCapture::instance().count(kServiceNotFoundLog));
    EXPECT_EQ(static_cast<size_t>(kThreads), LogCapture::instance().count(kNotReconnectedLog));
}

// A host in another process.
TEST(RemoteHostTest, ConcurrentFirstCallsShareOneProxy) {
    test::ScopedServiceDir serviceDir;
    auto host = test::ChildProcess::startRole("host");
    ASSERT_NE(nullptr, host);
    ASSERT_TRUE(host->waitForOutput("READY\n", std::chrono::seconds(20)));
    LogCapture::instance().clear();

    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<android::sp<IPanelService>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            results[i] = PanelModeService::getPanelModeService();
        });
    }
    for (auto& t : threads) t.join();

    ASSERT_NE(nullptr, results[0]);
    for (const auto& r : results) EXPECT_EQ(results[0].get(), r.get());
    EXPECT_THAT(panelLog(), IsEmpty()) << "the first lookup found the service";
}

// This process reports to hosts in other processes, which are killed and started again.
class RemoteHostRestartTest : public ::testing::Test {
protected:
    static constexpr std::chrono::seconds kTimeout{20};

    void SetUp() override { LogCapture::instance().clear(); }

    std::unique_ptr<test::ChildProcess> startHost() {
        auto host = test::ChildProcess::startRole("host");
        EXPECT_NE(nullptr, host);
        if (host != nullptr) {
            EXPECT_TRUE(host->waitForOutput("READY\n", kTimeout));
        }
        return host;
    }

    // Kills `host` and waits until this process has heard of its death.
    static void killHost(std::unique_ptr<test::ChildProcess>& host) {
        ASSERT_TRUE(host->kill(SIGKILL));
        ASSERT_TRUE(host->waitExit(kTimeout));
        const std::string prefix = kServiceDiedText;
        auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const LogLine& line : panelLog()) {
                if (line.message.rfind(prefix, 0) == 0) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "no death notification";
    }

    // Waits until `host` has handled every report that this process made before now: once none
    // is pending, a report of a kind that the host refuses with a log line of its own comes
    // after them.
    static void sync(const test::ChildProcess& host) {
        ASSERT_EQ(PanelModeService::ReportOutcome::kSent,
                  PanelModeService::waitForPendingReports(20000));
        const std::string refused = formatLogLine(unsupportedKindLog(99)) + "\n";
        size_t before = host.countOutput(refused);
        android::sp<IPanelService> service = PanelModeService::getPanelModeService();
        ASSERT_NE(nullptr, service);
        service->setValue(99, 0);
        ASSERT_TRUE(host.waitForOutput(refused, kTimeout, before + 1)) << host.output();
    }

    // Runs `report(i)` on `threads` threads that start together.
    static void concurrently(int threads, const std::function<void(int)>& report) {
        std::atomic<int> waiting{threads};
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i) {
            running.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                report(i);
            });
        }
        for (auto& t : running) t.join();
    }

    test::ScopedServiceDir mServiceDir;
};

TEST_F(RemoteHostRestartTest, ConcurrentFirstReportsToANewHostResendOnce) {
    auto host = startHost();
    iPanelNotifyTextureVideoState(1);
    iPanelNotifySfSingleLayer(1);
    ASSERT_TRUE(host->waitForOutput("CALLBACK 1\n", kTimeout)) << host->output();
    killHost(host);

    auto restarted = startHost();
    constexpr int kThreads = 8;
    concurrently(kThreads, [](int) { iPanelNotifyViewVideoState(0); });
    sync(*restarted);

    LogCapture& log = LogCapture::instance();
    EXPECT_EQ(1u, log.count(kReconnectedLog));
    EXPECT_EQ(1u, log.count(resentLog("iPanelNotifyTextureVideoState", 1)));
    EXPECT_EQ(1u, log.count(resentLog("iPanelNotifySfSingleLayer", 1)));
    EXPECT_EQ(static_cast<size_t>(kThreads), log.count(notifyLog("iPanelNotifyViewVideoState", 0)));
    EXPECT_EQ(1u, restarted->countOutput("CALLBACK")) << restarted->output();
    EXPECT_EQ(1u, restarted->countOutput("CALLBACK 1\n")) << restarted->output();
}

// Texture reports may overlap in a process that reports to another process: what the host holds
// is always what the repeat check believes it holds. Were they apart, the last texture 0 below
// could be skipped while the host still held a texture state of on, and single layer on would
// then turn the video on.
TEST_F(RemoteHostRestartTest, OverlappingTextureReportsKeepTheHostInStep) {
    auto host = startHost();
    concurrently(6, [](int thread) {
        for (int i = 0; i < 200; ++i) {
            if (thread < 4) {
                iPanelNotifyTextureVideoState((i + thread) % 3);
            } else {
                iPanelNotifySfSingleLayer(i % 2);
            }
        }
    });
    iPanelNotifyTextureVideoState(0);
    iPanelNotifySfSingleLayer(1);
    sync(*host);

    std::string output = host->output();
    size_t last = output.rfind("CALLBACK ");
    if (last != std::string::npos) {
        EXPECT_EQ("CALLBACK 0", output.substr(last, 10)) << "the host's video state is on";
    }
}

}  // namespace
}  // namespace panelmode
