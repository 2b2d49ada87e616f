// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Hostile peers against a host that runs a PanelMode beside its counting object
// (HostileRoles.cpp): dumps handed descriptors that never take the text, a dump asked for by
// another user, descriptors hoarded in messages that never complete. Checked as a user of the
// host would see it: reports still run soon, each dump answers within its deadline, the host
// still writes its nodes and dumps for those allowed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <panelmode/IPanelService.h>

#include "FakePanel.h"
#include "HostilePeerFixture.h"
#include "RawWire.h"

namespace panelmode::test {
namespace {

// The host's bound on descriptors in incoming messages with nofile=1024 (a quarter of it), the
// reserve kept for connections that hold few (an eighth of the bound), and the most one
// connection holds (half of the rest).
constexpr size_t kBound = 1024 / 4;
constexpr size_t kReserve = kBound / 8;
constexpr size_t kShare = (kBound - kReserve) / 2;

class HostileDumpTest : public HostilePeerTest {
protected:
    void SetUp() override { mPanel.makeAllFiles(); }

    // Has a process of user `uid` ask the panel service for a dump on a pipe; returns it (its
    // "DUMPED" and "TEXT" lines said).
    std::unique_ptr<ChildProcess> dumpAs(uid_t uid) {
        auto peer = ChildProcess::startRole("dump_as", {std::to_string(uid)});
        if (peer == nullptr || !peer->waitForOutput("TEXT ", kTimeout)) {
            ADD_FAILURE() << "no dump: " << (peer ? peer->output() : "");
        }
        return peer;
    }

    FakePanel mPanel;  // the nodes the host's PanelMode writes
};

// 40 connections ask for dumps again and again, each handing over a pipe that is full. Dumps
// come one at a time and each holds its thread at most 1 s, so the binder threads stay free for
// the reports.
TEST_F(HostileDumpTest, StalledDumpsHoldNoReporterBack) {
    auto host = startHost({"panel=1"});
    ASSERT_NE(host, nullptr);
    auto dumper = ChildProcess::startRole("raw_peer", {"dump_stall", "40"});
    ASSERT_NE(dumper, nullptr);
    ASSERT_TRUE(dumper->waitForOutput("HELD 40", kTimeout)) << dumper->output();
    const std::string timedOut = ": Connection timed out\n";
    ASSERT_TRUE(host->waitForOutput(timedOut, kTimeout)) << host->output();

    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    const long worst = expectReportsRunSoon(this, host.get(), reporter.get());
    dumper->closeInput();
    ASSERT_TRUE(dumper->waitForOutput("DUMPS ", kTimeout)) << dumper->output();
    const Fields dumps = lastLine(dumper->output(), "DUMPS ");
    printFigures("dumps (worst report delay ms=" + std::to_string(worst) + ")", dumps);
    EXPECT_GE(dumps.at("n"), 40);
    EXPECT_EQ(dumps.at("ok"), 0) << "a dump into a full pipe answered success";
    EXPECT_EQ(dumps.at("other"), 0) << dumper->output();
    EXPECT_GE(dumps.at("timed_out"), 1);
    EXPECT_EQ(dumps.at("n"), dumps.at("busy") + dumps.at("timed_out"));
    // Each answered within its deadline of 1 s, with room for a loaded machine.
    EXPECT_LE(dumps.at("max_ms"), 2000 * kSlowdown);
    EXPECT_GE(host->countOutput(timedOut), static_cast<size_t>(dumps.at("timed_out")));
    // The refusals do not flood the log: one line a second at most.
    const size_t busyLines = host->countOutput("dump: refused: another dump is being written");
    EXPECT_GE(busyLines, 1u);
    EXPECT_LE(busyLines, 10u) << "the refusals flood the log";
}

// Only the host's own user and root may dump; anyone else is told so on its descriptor, as the
// platform's services tell it, and the host says who asked.
TEST_F(HostileDumpTest, DumpByAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to start a process of another user";
    auto host = startHost({"panel=1"});
    ASSERT_NE(host, nullptr);
    // Let the other user reach the socket (the directory stays closed to its writes).
    ASSERT_EQ(chmod(mServiceDir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod((mServiceDir.path() + "/" + kPanelServiceName).c_str(), 0666), 0);

    constexpr uid_t kOther = 65534;
    auto other = dumpAs(kOther);
    ASSERT_NE(other, nullptr);
    const std::string who =
            "pid=" + std::to_string(other->pid()) + ", uid=" + std::to_string(kOther);
    EXPECT_NE(other->output().find("DUMPED status=-1\n"), std::string::npos) << other->output();
    EXPECT_NE(other->output().find(std::string("TEXT Permission Denial: can't dump ") +
                                   kPanelServiceName + " from " + who + "\\n\n"),
              std::string::npos)
            << other->output();
    EXPECT_TRUE(host->waitForOutput(
            "LOG 6 DisplayPanel: dump: permission denial: pid " + std::to_string(other->pid()) +
                    " uid " + std::to_string(kOther) + " may not dump " + kPanelServiceName + "\n",
            kTimeout))
            << host->output();

    // The host's own user dumps.
    auto own = dumpAs(getuid());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->output().find("DUMPED status=0\n"), std::string::npos) << own->output();
    EXPECT_NE(own->output().find("video state: off\\n"), std::string::npos) << own->output();
}

// A peer opens 9 connections and on each sends the first datagram of a two-datagram message
// with 112 descriptors attached, 1008 in all, to a host allowed 1024. Past the process's
// bound (a quarter of the limit, 256) its connections are closed; the host writes its nodes,
// dumps and serves a new reporter.
TEST_F(HostileDumpTest, DescriptorHoarderIsClosedAndTheHostGoesOn) {
    auto host = startHost({"panel=1", "nofile=1024"});
    ASSERT_NE(host, nullptr);
    const long startFds = stats(host.get()).at("fds");
    auto hoarder = ChildProcess::startRole("raw_peer", {"hoard", "9"});
    ASSERT_NE(hoarder, nullptr);
    ASSERT_TRUE(hoarder->waitForOutput("HELD 9", kTimeout)) << hoarder->output();
    constexpr size_t kKept = (kBound - kReserve) / kHoardedPerConnection;
    const std::string from = "LOG 6 HostBinder: closing connection from pid " +
                             std::to_string(hoarder->pid()) + " uid " + std::to_string(getuid()) +
                             " to 'hostile': ";
    const std::string closed = from +
                               "its messages would hold more file descriptors than the process "
                               "allows (" +
                               std::to_string(kBound) + ", " + std::to_string(kShare) +
                               " for one connection)\n";
    // Descriptors come with their datagram: binder threads that receive several of the
    // hoarder's datagrams at once hold them all for a moment, and one of those receives may
    // find the process at its limit, which cuts its descriptors short (a line of its own).
    const std::string cut = from + "oversized datagram or ancillary data\n";
    auto closes = [&] { return host->countOutput(closed) + host->countOutput(cut); };
    for (int i = 0; i < 2000 && closes() < 9 - kKept; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(closes(), 9 - kKept) << host->output();
    EXPECT_GE(host->countOutput(closed), 1u) << host->output();

    ASSERT_TRUE(host->writeLine("mode"));
    EXPECT_TRUE(host->waitForOutput("MODE 0\n", kTimeout)) << host->output();
    auto own = dumpAs(getuid());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->output().find("DUMPED status=0\n"), std::string::npos) << own->output();
    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(reporter, nullptr);
    const Fields result = send(reporter.get(), 5, 0);
    EXPECT_EQ(result.at("ok"), 5);
    EXPECT_TRUE(waitForGood(host.get(), 0, 5)) << host->output();

    const Fields after = stats(host.get());
    printFigures("host (descriptors at start=" + std::to_string(startFds) + ")", after);
    EXPECT_LE(after.at("fds") - startFds, static_cast<long>(kBound) + 16)
            << "the hoarder holds more than the bound";
    EXPECT_EQ(closes(), 9 - kKept) << "one line per connection closed";
}

// Hoarders that keep descriptors in messages they never finish, as much as the bound holds: the
// connections past their share, or reaching into the reserve while they hold many, are closed,
// and a new client that holds none still hands over its dump's pipe.
struct HoardCase {
    const char* name;
    std::vector<size_t> hoarded;  // by each connection, one process each
    size_t closed;                // connections the host closes
};

void PrintTo(const HoardCase& hoardCase, std::ostream* os) {
    *os << hoardCase.name;
}

class FairDescriptorTest : public HostileDumpTest,
                           public ::testing::WithParamInterface<HoardCase> {};

TEST_P(FairDescriptorTest, NewClientsDumpIsTakenBesideHoarders) {
    auto host = startHost({"panel=1", "nofile=1024"});
    ASSERT_NE(host, nullptr);
    std::vector<std::unique_ptr<ChildProcess>> hoarders;
    for (size_t count : GetParam().hoarded) {
        hoarders.push_back(
                ChildProcess::startRole("raw_peer", {"hoard", "1", std::to_string(count)}));
        ASSERT_NE(hoarders.back(), nullptr);
        ASSERT_TRUE(hoarders.back()->waitForOutput("HELD 1", kTimeout))
                << hoarders.back()->output();
    }
    const std::string closed =
            "its messages would hold more file descriptors than the process allows (" +
            std::to_string(kBound) + ", " + std::to_string(kShare) + " for one connection)\n";
    ASSERT_TRUE(host->waitForOutput(closed, kTimeout, GetParam().closed)) << host->output();

    auto own = dumpAs(getuid());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->output().find("DUMPED status=0\n"), std::string::npos) << own->output();
    EXPECT_NE(own->output().find("video state: off\\n"), std::string::npos) << own->output();
    EXPECT_EQ(host->countOutput(closed), GetParam().closed) << host->output();
}

INSTANTIATE_TEST_SUITE_P(
        Hoarders, FairDescriptorTest,
        ::testing::Values(
                // Together at the bound, each past its share.
                HoardCase{"TwoOfHalfTheBound", {kBound / 2, kBound / 2}, 2},
                // Two at their share leave the reserve; a third that would take it is closed.
                HoardCase{"TwoAtTheirShareAndOneIntoTheReserve", {kShare, kShare, kReserve}, 1}),
        [](const ::testing::TestParamInfo<HoardCase>& info) { return info.param.name; });

#if defined(NOTIFY_PATH)
// The descriptors of the host that runs out of them.
constexpr int kHostDescriptorLimit = 48;

// A host out of descriptors takes no new connection, and one that waited for it past the
// lookup's short wait is refused later, unread: a report handed on it is not "sent" but
// pending, and the tool's exit wait delivers it once the host has descriptors again.
TEST_F(HostileDumpTest, ReportToAHostOutOfDescriptorsIsPendingUntilTheHostTakesIt) {
#if defined(HOSTILE_ASAN)
    // With no descriptor left, UBSan's type checks of the host's own standard input report an
    // invalid vptr, which ends the host (halt_on_error) before the layer is checked.
    GTEST_SKIP() << "UBSan's checks fail in a process without a free descriptor";
#endif
    auto host = startHost({"panel=1", "nofile=" + std::to_string(kHostDescriptorLimit)});
    ASSERT_NE(host, nullptr);
    auto idle = ChildProcess::startRole("raw_peer", {"idle", "120"});
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(idle->waitForOutput("HELD ", kTimeout)) << idle->output();
    // The panel service's listener too finds the process out of descriptors: from then on it
    // looks at new clients a few times a second, and a lookup's short wait for the server's
    // first message passes before the client is refused. A connection that comes while the
    // other listener's reserve descriptor happens to be free is taken and holds a descriptor
    // of its own, so connecting until the listener says so ends within the host's limit.
    const std::string exhausted = std::string("cannot accept connections to '") +
                                  kPanelServiceName + "': Too many open files";
    std::vector<UniqueFd> held;
    bool refused = false;
    for (int i = 0; i < kHostDescriptorLimit && !refused; ++i) {
        held.push_back(connectRaw(mServiceDir.path() + "/" + kPanelServiceName));
        ASSERT_TRUE(held.back().ok()) << strerror(errno);
        refused = host->waitForOutput(exhausted, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(refused || host->waitForOutput(exhausted, kTimeout)) << host->output();

    auto notify = ChildProcess::start(NOTIFY_PATH, {"--wait", "20", "view", "1"});
    ASSERT_NE(notify, nullptr);
    ASSERT_TRUE(notify->waitForOutput("view 1: ", kTimeout)) << notify->output();
    EXPECT_EQ(notify->output().find("view 1: sent"), std::string::npos) << notify->output();
    EXPECT_NE(notify->output().find("view 1: pending"), std::string::npos) << notify->output();

    idle->closeInput();
    ASSERT_TRUE(idle->waitExitCode(kTimeout).has_value());
    const std::optional<int> code = notify->waitExitCode(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value()) << notify->output();
    EXPECT_EQ(*code, 0) << notify->output();
    EXPECT_NE(notify->output().find("pending reports delivered\n"), std::string::npos)
            << notify->output();
    auto own = dumpAs(getuid());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->output().find("video state: on\\n"), std::string::npos) << own->output();
}
#endif

}  // namespace
}  // namespace panelmode::test
