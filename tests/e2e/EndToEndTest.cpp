// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The whole path across real processes: reporting clients, the binder layer, the host's service
// and arbiter, and the host's callback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <panelmode/IPanelService.h>
#include "ChildProcess.h"
#include "PanelLog.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using test::ChildProcess;
using test::formatLogLine;
using test::LogLine;
using test::panelDebug;
using test::panelError;
using test::panelInfo;
using ::testing::ElementsAre;

constexpr std::chrono::seconds kTimeout(20);

using test::kConflictLog;
using test::kNotReconnectedLog;
using test::kReconnectedLog;
using test::kServiceDiedText;
using test::kServiceNotFoundLog;
using test::kVideoOnLog;
using test::notifyLog;
using test::panelWarn;
using test::resentLog;
using test::unsupportedKindLog;

const std::string kDeathPrefix = formatLogLine(panelWarn(kServiceDiedText));

std::string logText(const LogLine& line) {
    return formatLogLine(line) + "\n";
}

// The library's log lines among a child's output, in order.
std::vector<LogLine> panelLinesOf(const ChildProcess& child) {
    std::vector<LogLine> lines;
    std::istringstream in(child.output());
    std::string text;
    const std::string marker = std::string(" ") + test::kPanelTag + ": ";
    while (std::getline(in, text)) {
        if (text.rfind("LOG ", 0) != 0) continue;
        size_t tagAt = text.find(marker);
        if (tagAt == std::string::npos) continue;
        lines.push_back({std::stoi(text.substr(4, tagAt - 4)), test::kPanelTag,
                         text.substr(tagAt + marker.size())});
    }
    return lines;
}

class EndToEndTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(const char* role) {
        auto child = ChildProcess::startRole(role);
        EXPECT_NE(nullptr, child);
        if (child != nullptr) {
            EXPECT_TRUE(child->waitForOutput("READY\n", kTimeout)) << child->output();
        }
        return child;
    }

    // Sends a command and waits until the child has carried it out.
    static void run(ChildProcess& child, const std::string& command) {
        const std::string done = "DONE " + command + "\n";
        size_t before = child.countOutput(done);
        ASSERT_TRUE(child.writeLine(command));
        ASSERT_TRUE(child.waitForOutput(done, kTimeout, before + 1)) << child.output();
    }

    static void expectOutput(const ChildProcess& child, const std::string& text, size_t times = 1) {
        EXPECT_TRUE(child.waitForOutput(text, kTimeout, times))
                << "waiting for \"" << text << "\" in:\n"
                << child.output();
    }

    test::ScopedServiceDir mServiceDir;  // private to this test and its children
};

TEST_F(EndToEndTest, TextureWithSingleLayerTurnsVideoOnAndOff) {
    auto host = start("host");
    auto client = start("client");

    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");
    expectOutput(*host, logText(kVideoOnLog));

    run(*client, "texture 0");
    expectOutput(*host, "CALLBACK 0\n");
    EXPECT_THAT(panelLinesOf(*client), ElementsAre(notifyLog("iPanelNotifyTextureVideoState", 1),
                                                   notifyLog("iPanelNotifySfSingleLayer", 1),
                                                   notifyLog("iPanelNotifyTextureVideoState", 0)))
            << "a client with a host from the start logs only its reports";
}

TEST_F(EndToEndTest, ViewWhileTextureOnIsTheConflict) {
    auto host = start("host");
    auto client = start("client");

    run(*client, "texture 1");
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");
    expectOutput(*host, logText(kConflictLog));
}

TEST_F(EndToEndTest, RepeatedTextureReportIsNotSent) {
    auto host = start("host");
    auto client = start("client");

    run(*client, "view 1");
    run(*client, "texture 1");  // refused by the host: one conflict line
    run(*client, "texture 1");  // a repeat: not sent, so no second conflict line
    run(*client, "view 0");
    // One-way calls to one object are delivered in order: once the last report has had its
    // effect, every earlier one has been handled.
    expectOutput(*host, "CALLBACK 0\n");

    EXPECT_EQ(1u, host->countOutput(logText(kConflictLog))) << host->output();
    EXPECT_EQ(1u, client->countOutput(logText(notifyLog("iPanelNotifyTextureVideoState", 1))));
}

TEST_F(EndToEndTest, FirstUseWithoutHostThenHostAppears) {
    auto client = start("client");

    run(*client, "view 1");
    EXPECT_THAT(panelLinesOf(*client),
                ElementsAre(kServiceNotFoundLog, kServiceNotFoundLog, kNotReconnectedLog))
            << "the constructor's lookup and the retry of the same call";

    run(*client, "single 1");
    EXPECT_THAT(panelLinesOf(*client),
                ElementsAre(kServiceNotFoundLog, kServiceNotFoundLog, kNotReconnectedLog,
                            kServiceNotFoundLog, kNotReconnectedLog));

    // The states reported while no host existed reach the first host as it registers, with
    // no further report.
    auto host = start("host");
    expectOutput(*host, "CALLBACK 1\n");
    run(*client, "view 1");
    EXPECT_THAT(panelLinesOf(*client),
                ElementsAre(kServiceNotFoundLog, kServiceNotFoundLog, kNotReconnectedLog,
                            kServiceNotFoundLog, kNotReconnectedLog, kReconnectedLog,
                            resentLog("iPanelNotifyViewVideoState", 1),
                            resentLog("iPanelNotifySfSingleLayer", 1),
                            notifyLog("iPanelNotifyViewVideoState", 1)));
}

TEST_F(EndToEndTest, ClientsReconnectAfterHostIsKilledAndRestarted) {
    auto host = start("host");
    auto textureClient = start("client");
    auto layerClient = start("client");

    run(*textureClient, "texture 1");
    run(*layerClient, "single 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_TRUE(host->kill(SIGKILL));
    ASSERT_TRUE(host->waitExit(kTimeout));
    expectOutput(*textureClient, kDeathPrefix);
    expectOutput(*layerClient, kDeathPrefix);

    auto restarted = start("host");
    // The new host's flags start off: each client tells it what it holds, with no further
    // report, and then the same state again is a repeat for the texture client.
    expectOutput(*restarted, "CALLBACK 1\n");
    run(*textureClient, "texture 1");
    run(*layerClient, "single 1");

    for (const ChildProcess* client : {textureClient.get(), layerClient.get()}) {
        EXPECT_EQ(1u, client->countOutput(kDeathPrefix)) << "one death, one notification";
        EXPECT_EQ(1u, client->countOutput(logText(kReconnectedLog)));
    }
    EXPECT_EQ(1u,
              textureClient->countOutput(logText(notifyLog("iPanelNotifyTextureVideoState", 1))));
    EXPECT_EQ(1u,
              textureClient->countOutput(logText(resentLog("iPanelNotifyTextureVideoState", 1))));
    EXPECT_EQ(1u, layerClient->countOutput(logText(resentLog("iPanelNotifySfSingleLayer", 1))));
    EXPECT_EQ(2u, layerClient->countOutput(logText(notifyLog("iPanelNotifySfSingleLayer", 1))))
            << "single-layer reports are always sent";
}

// The report that makes the connection to a new host is one that sends nothing of its own (a
// texture 0, which a new host starts with): the new host is still handed the state it is due.
TEST_F(EndToEndTest, ReportThatSendsNothingOfItsOwnStillBringsTheNewHostUpToDate) {
    auto host = start("host");
    auto client = start("client");
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_TRUE(host->kill(SIGKILL));
    ASSERT_TRUE(host->waitExit(kTimeout));
    expectOutput(*client, kDeathPrefix);
    // Not a timing check: with no host, the client's own lookups come further and further
    // apart (up to a second), so that its next report, rather than a lookup, is likely to be
    // what finds the new host.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    auto restarted = start("host");
    run(*client, "texture 0");
    expectOutput(*restarted, "CALLBACK 1\n");
    expectOutput(*client, logText(resentLog("iPanelNotifyViewVideoState", 1)));
}

const LogLine kSynced = unsupportedKindLog(99);

// A reporting process that sees its host killed with SIGKILL and a new one started: what the new
// host ends up with once the client has made its next reports.
struct RestartCase {
    const char* name;
    std::vector<std::string> beforeDeath;   // reports to the first host
    std::vector<std::string> withoutHost;   // reports while no host exists (they wait)
    std::vector<std::string> afterRestart;  // reports to the new host
    std::vector<int> newHostCallbacks;      // the new host's callback values, in order
    size_t oldHostConflicts;
    size_t newHostConflicts;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class HostRestartTest : public EndToEndTest, public ::testing::WithParamInterface<RestartCase> {
protected:
    // Waits until `host` has handled every report that `client` sent before now.
    void sync(ChildProcess& client, const ChildProcess& host) {
        size_t before = host.countOutput(logText(kSynced));
        run(client, "sync");
        expectOutput(host, logText(kSynced), before + 1);
    }

    static std::vector<int> callbacksOf(const ChildProcess& host) {
        std::vector<int> values;
        std::istringstream in(host.output());
        std::string text;
        while (std::getline(in, text)) {
            if (text.rfind("CALLBACK ", 0) == 0) values.push_back(std::stoi(text.substr(9)));
        }
        return values;
    }
};

TEST_P(HostRestartTest, NextReportsBringTheNewHostUpToDate) {
    const RestartCase& c = GetParam();
    auto host = start("host");
    auto client = start("client");
    for (const std::string& report : c.beforeDeath) run(*client, report);
    sync(*client, *host);
    EXPECT_EQ(c.oldHostConflicts, host->countOutput(logText(kConflictLog))) << host->output();

    ASSERT_TRUE(host->kill(SIGKILL));
    ASSERT_TRUE(host->waitExit(kTimeout));
    expectOutput(*client, kDeathPrefix);
    for (const std::string& report : c.withoutHost) run(*client, report);

    auto restarted = start("host");
    for (const std::string& report : c.afterRestart) run(*client, report);
    sync(*client, *restarted);
    EXPECT_EQ(c.newHostCallbacks, callbacksOf(*restarted)) << restarted->output();
    EXPECT_EQ(c.newHostConflicts, restarted->countOutput(logText(kConflictLog)))
            << restarted->output();
    EXPECT_EQ(1u, client->countOutput(logText(kReconnectedLog))) << client->output();
}

INSTANTIATE_TEST_SUITE_P(
        Cases, HostRestartTest,
        ::testing::Values(
                RestartCase{"ReportOfAnotherKindTurnsTheNewHostOn",
                            {"single 1", "texture 1"},
                            {},
                            {"view 0"},
                            {1},
                            0,
                            0},
                RestartCase{"StateTurnedOffBeforeTheDeathStaysOff",
                            {"texture 1", "single 1", "texture 0"},
                            {},
                            {"view 0", "single 0", "single 1"},
                            {},
                            0,
                            0},
                RestartCase{"ReportsMadeWithoutAHostReachTheNextOne",
                            {"texture 1"},
                            {"single 1", "view 1", "view 0"},
                            {"texture 1"},
                            {1},
                            0,
                            0},
                // The old host sees one conflict, and so does the new one: nothing is re-sent
                // to a host that has heard this process, however many reports follow.
                RestartCase{"NothingIsResentToTheSameHost",
                            {"texture 1", "view 1", "single 1", "single 0", "view 1"},
                            {},
                            {"single 1", "single 0", "single 1", "view 0"},
                            {1, 0},
                            1,
                            1},
                // The texture state re-sent to the new host is the one its repeat check knows:
                // the texture report that repeats it would be a second conflict if it were sent.
                RestartCase{"ResentTextureStateIsNotSentAgain",
                            {"texture 1", "single 1"},
                            {},
                            {"view 1", "texture 1", "view 0"},
                            {1, 0},
                            0,
                            1}),
        [](const auto& info) { return std::string(info.param.name); });

// A reporting process that may not hear its host's death (the binder driver tells a death only
// to a thread of the binder thread pool, and the process started none) keeps the library's
// delivery thread, to watch the host, while it holds a state that a new host would need; with a
// thread pool, or once every state is 0 again, the thread is not kept.
struct WatchCase {
    const char* name;
    bool pool;
    std::vector<std::string> reports;
    bool watched;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class HostWatchTest : public EndToEndTest, public ::testing::WithParamInterface<WatchCase> {
protected:
    // Asks `client` whether its delivery thread runs until it says `running`, within a bound:
    // a thread's name is set by the thread itself, just after it starts.
    static bool senderBecomes(ChildProcess& client, bool running) {
        const std::string wanted = running ? "SENDER 1\n" : "SENDER 0\n";
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t before = client.countOutput(wanted);
            run(client, "sender");
            if (client.countOutput(wanted) > before) return true;
        }
        return false;
    }
};

TEST_P(HostWatchTest, DeliveryThreadWatchesOnlyWhereADeathMayGoUnheard) {
    const WatchCase& c = GetParam();
    auto host = start("host");
    auto client = c.pool ? ChildProcess::startRole("client", {"pool"}) : start("client");
    ASSERT_NE(nullptr, client);
    if (c.pool) {
        ASSERT_TRUE(client->waitForOutput("READY\n", kTimeout)) << client->output();
    }
    for (const std::string& report : c.reports) run(*client, report);
    if (c.watched) {
        EXPECT_TRUE(senderBecomes(*client, true)) << client->output();
    } else {
        // Once the host has every report: a thread started for them has had its time to end.
        run(*client, "sync");
        EXPECT_TRUE(senderBecomes(*client, false)) << client->output();
    }
    // Whatever is watched, all off lets the thread go.
    for (const char* off : {"view 0", "texture 0", "single 0"}) run(*client, off);
    EXPECT_TRUE(senderBecomes(*client, false)) << client->output();
}

INSTANTIATE_TEST_SUITE_P(
        Cases, HostWatchTest,
        ::testing::Values(
                WatchCase{"NoPoolViewOn", false, {"view 1"}, true},
                WatchCase{"NoPoolTextureAndSingleLayerOn",
                          false,
                          {"texture 1", "single 1", "texture 0"},
                          true},
                WatchCase{"NoPoolTurnedOffAgain", false, {"view 1", "view 0"}, false},
                WatchCase{"NoPoolOnlyOff", false, {"single 0"}, false},
                WatchCase{"PoolViewOn", true, {"view 1"}, false},
                WatchCase{"PoolEveryKindOn", true, {"view 1", "texture 1", "single 1"}, false}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEndTest, ClientOfTheReplacedServiceReachesTheNewPanel) {
    auto host = start("host");
    auto client = start("client");
    run(*client, "single 1");
    run(*host, "free");
    run(*host, "get");  // the client still holds the old object, which never dies

    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");
    run(*client, "view 0");
    expectOutput(*host, "CALLBACK 0\n");
}

TEST_F(EndToEndTest, ServiceBroughtUpAgainReachesTheNewPanel) {
    auto host = start("host");
    run(*host, "free");
    run(*host, "get");  // a new PanelMode and a new service object under the same name

    auto client = start("client");
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");
}

}  // namespace
}  // namespace panelmode
