// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Misbehaving peers against a running host, each in processes of their own (HostileRoles.cpp),
// checked as a user of the host would see it: a well-behaved reporter's calls never wait (no
// call over kCallBound), its reports arrive, in order; the host's memory stays within its bound;
// the host lives on and its log is not flooded.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HostilePeerFixture.h"
#include "HostileProtocol.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

TEST_F(HostilePeerTest, PeerThatNeverReadsItsRepliesIsDisconnectedAndOthersAreServed) {
    auto host = startHost();
    ASSERT_NE(host, nullptr);
    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    // Far more replies than the socket buffer and the reply queue hold.
    auto peer = ChildProcess::startRole("raw_peer", {"unread_pings", "5000"});
    ASSERT_NE(peer, nullptr);
    const std::string line = "LOG 6 HostBinder: closing connection from pid " +
                             std::to_string(peer->pid()) + " uid " + std::to_string(getuid()) +
                             " to 'hostile': it does not read its replies\n";
    ASSERT_TRUE(host->waitForOutput(line, kTimeout)) << host->output();

    const Fields result = send(reporter.get(), 100, 0);
    printFigures("reporter beside the peer", result);
    EXPECT_EQ(result.at("ok"), 100);
    expectCallsNeverWaited(result);
    EXPECT_TRUE(waitForGood(host.get(), 0, 100)) << host->output();
    EXPECT_EQ(host->countOutput(line), 1u);
    EXPECT_EQ(stats(host.get()).at("violations"), 0);
}

TEST_F(HostilePeerTest, StoppedHostMakesNoReporterWait) {
    auto host = startHost();
    ASSERT_NE(host, nullptr);
    auto before = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(send(before.get(), 1, 0).at("ok"), 1);
    ASSERT_TRUE(waitForGood(host.get(), 0, 1));

    ASSERT_TRUE(host->kill(SIGSTOP));
    // Connected before the stop: enough reports to fill the socket's buffer and more.
    const Fields connected = send(before.get(), 2000, 0);
    EXPECT_LE(connected.at("max_call_us"), kCallBoundUs) << "a one-way call waited";
    // Started during the stop: the lookup and the calls do not wait. The host has not taken
    // the new connection, so its one-way calls are refused (FAILED_TRANSACTION, as a device
    // refuses a call that the receiver cannot take) for the caller to try again, rather than
    // said to be sent into a connection that may end unread.
    auto during = ChildProcess::startRole("reporter", {"1"});
    ASSERT_NE(during, nullptr);
    const Fields started = send(during.get(), 200, 0);
    printFigures("reporter connected before the stop", connected);
    printFigures("reporter started during the stop", started);
    expectCallsNeverWaited(started);
    EXPECT_EQ(started.at("ok"), 0);
    EXPECT_EQ(started.at("failed"), 200);
    ASSERT_TRUE(host->kill(SIGCONT));

    // Calls fail only when the connection's queue is full; everything accepted arrives.
    const long accepted = connected.at("ok");
    EXPECT_GE(accepted, 1000) << "the queue took less than it holds";
    EXPECT_TRUE(waitForGood(host.get(), 0, static_cast<size_t>(1 + accepted))) << host->output();
    // Once the host has taken the second reporter's connection, its calls go (tried again
    // every 10 ms, within the bound on every wait).
    long taken = 0;
    for (int i = 0; i < 2000 && taken == 0; ++i) taken = send(during.get(), 1, 10).at("ok");
    EXPECT_EQ(taken, 1) << during->output();
    EXPECT_TRUE(waitForGood(host.get(), 1, 1)) << host->output();
    EXPECT_EQ(stats(host.get()).at("violations"), 0);
}

TEST_F(HostilePeerTest, DescriptorLimitNeitherSpinsNorFloodsTheLog) {
#if defined(HOSTILE_ASAN)
    // Seen here: with no descriptor left, UBSan's type checks of the host's own standard input
    // report an invalid vptr, which ends the host (halt_on_error) before the layer is checked.
    GTEST_SKIP() << "UBSan's checks fail in a process without a free descriptor";
#endif
    auto host = startHost({"nofile=48"});
    ASSERT_NE(host, nullptr);
    auto idle = ChildProcess::startRole("raw_peer", {"idle", "120"});
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(idle->waitForOutput("HELD ", kTimeout));
    const std::string exhausted =
            "LOG 6 HostBinder: cannot accept connections to 'hostile': Too many open files; "
            "refusing new clients until a descriptor is free\n";
    ASSERT_TRUE(host->waitForOutput(exhausted, kTimeout)) << host->output();

    // Out of descriptors for a second: the host hardly uses the processor, logs nothing more,
    // and a client that comes now is told at once that there is no service.
    const long cpuBefore = stats(host.get()).at("cpu_ms");
    const size_t linesBefore = host->countOutput("LOG ");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(stats(host.get()).at("cpu_ms") - cpuBefore, 200) << "the host spins";
    EXPECT_EQ(host->countOutput("LOG "), linesBefore) << host->output();
    auto refused = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(refused, nullptr);
    const Fields noService = send(refused.get(), 1, 0);
    EXPECT_LE(noService.at("lookup_us"), kLookupBoundUs);

    // Once descriptors are free, new clients are served.
    idle->closeInput();
    ASSERT_TRUE(idle->waitExitCode(kTimeout).has_value());
    // A lookup made before the host's threads have closed the idle connections may still be
    // refused: each attempt is a new client.
    bool served = false;
    for (int attempt = 1; attempt <= 20 && !served; ++attempt) {
        auto later = ChildProcess::startRole("reporter", {std::to_string(attempt)});
        ASSERT_NE(later, nullptr);
        send(later.get(), 1, 0);
        served = host->waitForOutput("GOOD " + std::to_string(attempt) + " ",
                                     std::chrono::seconds(1));
    }
    EXPECT_TRUE(served) << host->output();
    // The episode ends a tick after connections are accepted again without running out.
    const std::string again = "LOG 4 HostBinder: accepting connections to 'hostile' again";
    EXPECT_TRUE(host->waitForOutput(again, kTimeout)) << host->output();
    EXPECT_EQ(host->countOutput(exhausted), 1u) << "one line per episode";
    EXPECT_EQ(host->countOutput(again), 1u) << host->output();
}

// The bound and the slack for what a host holds besides incoming messages (thread stacks and
// receive buffers touched, the copy of the one call running, allocator overhead).
constexpr long kBoundKb = 8 * 1024;
constexpr long kSlackKb = 24 * 1024;

TEST_F(HostilePeerTest, FloodOfLargeCallsStaysWithinTheMemoryBound) {
    auto host = startHost({"slow_ms=2"});
    ASSERT_NE(host, nullptr);
    const long startKb = stats(host.get()).at("rss_kb");
    auto flooder = ChildProcess::startRole("bulk_flooder", {"300"});
    ASSERT_NE(flooder, nullptr);
    ASSERT_TRUE(flooder->waitForOutput("RESULT ", kTimeout)) << flooder->output();
    const Fields result = lastLine(flooder->output(), "RESULT ");
    EXPECT_LE(result.at("max_call_us"), kCallBoundUs) << "a one-way call waited";
    EXPECT_GT(result.at("ok"), 0);

    // Everything the flooder got through runs; the host's peak stays within the bound.
    Fields now;
    for (int i = 0; i < 200; ++i) {
        now = stats(host.get());
        if (now.at("bulk") >= result.at("ok")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    printFigures("flooder", result);
    printFigures("host after the flood (start rss_kb=" + std::to_string(startKb) + ")", now);
    EXPECT_EQ(now.at("bulk"), result.at("ok"));
    if (kRssMeansMemoryHeld) {
        EXPECT_LE(now.at("hwm_kb") - startKb, kBoundKb + kSlackKb) << "peak RSS";
        // And the memory goes back once the flood is over.
        EXPECT_LE(now.at("rss_kb") - startKb, kSlackKb) << "RSS after the flood";
    }
}

struct IncompleteCase {
    const char* name;
    std::vector<std::string> hostOptions;
    int connections;
    bool limitsAddressSpace = false;
};

class IncompleteMessageTest : public HostilePeerTest,
                              public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteMessageTest, AreDroppedAfterTheTimeoutWithinTheBound) {
    const IncompleteCase& c = GetParam();
    if (c.limitsAddressSpace && kSlowdown > 1) {
        GTEST_SKIP() << "sanitizers map terabytes of shadow memory: no address-space limit fits";
    }
#if defined(HOSTILE_UNDER_EMULATOR)
    if (c.limitsAddressSpace) {
        GTEST_SKIP() << "under qemu-user the address-space limit bounds the emulator as well";
    }
#endif
    // The timeout comes from the environment here, the memory bound from the host-only call.
    auto host = startHost(c.hostOptions, {{"BINDER_HOST_INCOMPLETE_TIMEOUT_MS", "1000"}});
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->output().find("incomplete_ms=1000"), std::string::npos) << host->output();
    const long startKb = stats(host.get()).at("rss_kb");
    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    ASSERT_EQ(send(reporter.get(), 1, 0).at("ok"), 1);

    auto peer = ChildProcess::startRole("raw_peer", {"incomplete", std::to_string(c.connections)});
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->waitForOutput("HELD ", kTimeout)) << peer->output();
    const std::string dropped = "LOG 6 HostBinder: closing connection from pid " +
                                std::to_string(peer->pid()) + " uid " + std::to_string(getuid()) +
                                " to 'hostile': message left incomplete for ";
    ASSERT_TRUE(host->waitForOutput(dropped, kTimeout)) << host->output();

    // The good connection is served again once the incomplete messages are gone.
    const Fields result = send(reporter.get(), 20, 10);
    EXPECT_EQ(result.at("ok"), 20);
    EXPECT_LE(result.at("max_call_us"), kCallBoundUs);
    EXPECT_TRUE(waitForGood(host.get(), 0, 21)) << host->output();
    const Fields after = stats(host.get());
    printFigures("host (start rss_kb=" + std::to_string(startKb) + ")", after);
    if (kRssMeansMemoryHeld) {
        EXPECT_LE(after.at("hwm_kb") - startKb, kBoundKb + kSlackKb) << "peak RSS";
    }
    EXPECT_EQ(host->countOutput("bad_alloc"), 0u);
    EXPECT_LE(host->countOutput(dropped), static_cast<size_t>(c.connections));
}

INSTANTIATE_TEST_SUITE_P(
        Cases, IncompleteMessageTest,
        ::testing::Values(IncompleteCase{"Some", {"memory=8388608"}, 40},
                          // Far more than the address space would hold if they were all kept.
                          IncompleteCase{"UnderAnAddressSpaceLimit", {"as_mb=400"}, 300, true}),
        [](const ::testing::TestParamInfo<IncompleteCase>& info) { return info.param.name; });

TEST_F(HostilePeerTest, WellBehavedReporterIsServedBesideManyFloodingConnections) {
    auto host = startHost({"slow_ms=1"});
    ASSERT_NE(host, nullptr);
    auto flood = ChildProcess::startRole("raw_peer", {"flood", "64"});
    ASSERT_NE(flood, nullptr);
    ASSERT_TRUE(flood->waitForOutput("HELD 64", kTimeout)) << flood->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood is under way

    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    const Fields result = send(reporter.get(), 20, 50);
    expectCallsNeverWaited(result);
    ASSERT_EQ(result.at("ok"), 20);
    ASSERT_TRUE(waitForGood(host.get(), 0, 20)) << "only " << host->countOutput("GOOD 0 ");
    // Each report ran soon after it was sent, though 64 connections each have a full socket of
    // calls that take 1 ms: turns are fair. About 0.5 s at most by design; 3 s leaves room for a
    // loaded machine.
    const auto sent = timesByNumber(reporter->output(), "SENT ");
    const auto ran = timesByNumber(host->output(), "GOOD 0 ");
    ASSERT_EQ(sent.size(), 20u);
    long worst = 0;
    for (const auto& [sequence, at] : sent) {
        ASSERT_EQ(ran.count(sequence), 1u) << sequence;
        worst = std::max(worst, ran.at(sequence) - at);
        EXPECT_LE(ran.at(sequence) - at, 3000 * kSlowdown) << "report " << sequence;
    }
    flood->closeInput();
    Fields hostStats = stats(host.get());
    printFigures("reporter", result);
    printFigures("host (worst report delay ms=" + std::to_string(worst) + ")", hostStats);
    EXPECT_EQ(hostStats.at("violations"), 0) << "a sender's calls out of order";
}

// 32 connections send one-way calls of 1 MiB as fast as the host takes them, each call taking
// 1 ms, beside a well-behaved reporter. The large calls are read whole without the object's
// turn and then wait for it, counted against the memory bound; the reporter's calls need no
// memory and get their turn after at most one call of each connection.
TEST_F(HostilePeerTest, ReporterIsServedBesideAFloodOfLargeMessages) {
    auto host = startHost({"slow_ms=1"});
    ASSERT_NE(host, nullptr);
    const long startKb = stats(host.get()).at("rss_kb");
    auto flood = ChildProcess::startRole("raw_peer", {"bulk_flood", "32"});
    ASSERT_NE(flood, nullptr);
    ASSERT_TRUE(flood->waitForOutput("HELD 32", kTimeout)) << flood->output();
    // Under way: the host runs the large calls.
    Fields before;
    for (int i = 0; i < 400; ++i) {
        before = stats(host.get());
        if (before.at("bulk") >= 16) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(before.at("bulk"), 16) << "the flood did not get through";

    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    const auto start = std::chrono::steady_clock::now();
    const long worst = expectReportsRunSoon(this, host.get(), reporter.get());
    const Fields after = stats(host.get());
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    flood->closeInput();
    printFigures("host (start rss_kb=" + std::to_string(startKb) +
                         ", worst report delay ms=" + std::to_string(worst) +
                         ", 1 MiB calls run in " + std::to_string(ms) + " ms beside the reporter=" +
                         std::to_string(after.at("bulk") - before.at("bulk")) + ")",
                 after);
    EXPECT_GT(after.at("bulk"), before.at("bulk")) << "the flood stopped while the reporter ran";
    EXPECT_EQ(after.at("violations"), 0) << "a sender's calls out of order";
    if (kRssMeansMemoryHeld) {
        EXPECT_LE(after.at("hwm_kb") - startKb, kBoundKb + kSlackKb) << "peak RSS";
    }
}

// 10 connections each keep 15 of the 16 datagrams of a 1 MiB call sent, and connect again each
// time the host drops them at the timeout. Their messages hold memory (up to the bound, the
// rest wait for it), never the reporter's calls, which need none.
TEST_F(HostilePeerTest, ReporterIsServedBesideConnectionsThatLeaveMessagesIncomplete) {
    // Longer than the bound on a report's delay: a report that waited for the memory the
    // incomplete messages hold would wait for their timeout.
    auto host = startHost({}, {{"BINDER_HOST_INCOMPLETE_TIMEOUT_MS", "2000"}});
    ASSERT_NE(host, nullptr);
    auto loris = ChildProcess::startRole("raw_peer", {"loris", "10"});
    ASSERT_NE(loris, nullptr);
    const std::string dropped = "LOG 6 HostBinder: closing connection from pid " +
                                std::to_string(loris->pid()) + " uid " + std::to_string(getuid()) +
                                " to 'hostile': message left incomplete for ";
    ASSERT_TRUE(host->waitForOutput(dropped, kTimeout)) << host->output();

    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    const long worst = expectReportsRunSoon(this, host.get(), reporter.get());
    loris->closeInput();
    ASSERT_TRUE(loris->waitForOutput("RECONNECTS ", kTimeout)) << loris->output();
    const Fields hostStats = stats(host.get());
    printFigures("host (worst report delay ms=" + std::to_string(worst) + ", incomplete " +
                         "messages dropped=" + std::to_string(host->countOutput(dropped)) + ")",
                 hostStats);
    // As many messages as the bound holds were begun, and dropped at the timeout (the others
    // waited for memory, holding none).
    EXPECT_GE(host->countOutput(dropped), static_cast<size_t>(kBoundKb / 1024));
    EXPECT_EQ(hostStats.at("violations"), 0);
    EXPECT_EQ(host->countOutput("bad_alloc"), 0u);
}

// A host whose socket file was removed is not found any more (as a host whose service manager
// lost its entry); a host started again registers the name and serves.
TEST_F(HostilePeerTest, HostStartedAgainServesAfterTheSocketFileIsRemoved) {
    auto host = startHost();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(unlink((mServiceDir.path() + "/" + kHostileName).c_str()), 0);
    auto restarted = startHost();
    ASSERT_NE(restarted, nullptr);
    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(send(reporter.get(), 5, 0).at("ok"), 5);
    EXPECT_TRUE(waitForGood(restarted.get(), 0, 5)) << restarted->output();
    EXPECT_EQ(host->countOutput("GOOD 0 "), 0u) << host->output();
    EXPECT_EQ(host->countOutput("LOG 5 "), 0u) << host->output();
}

TEST_F(HostilePeerTest, HostWhoseNameAnotherHostTookLetsIt) {
    auto first = startHost();
    ASSERT_NE(first, nullptr);
    auto second = startHost();
    ASSERT_NE(second, nullptr);
    // The first does not take the name back: new clients reach the second host, and the first
    // says nothing.
    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(send(reporter.get(), 3, 0).at("ok"), 3);
    EXPECT_TRUE(waitForGood(second.get(), 0, 3)) << second->output();
    EXPECT_EQ(first->countOutput("GOOD 0 "), 0u);
    EXPECT_EQ(first->countOutput("LOG 5 "), 0u) << first->output();
    EXPECT_EQ(second->countOutput("LOG 5 "), 0u) << second->output();
}

}  // namespace
}  // namespace panelmode::test
