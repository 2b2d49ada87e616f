// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The library where a device runs it: the platform's libbinder on the kernel's binder driver,
// with the platform's servicemanager as the context manager, across real processes in the
// guest. Each test starts its own servicemanager (and stops it at its end), then the permission
// controller; hosts and reporters are roles of this program. The cases with a reporting process
// run twice: with a binder thread pool in the reporter, and without one (a process that only
// reports, whose death notices and registration callbacks no looper thread reads).

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include <panelmode/IPanelService.h>

#include "ChildProcess.h"
#include "PanelLog.h"
#include "RefusedTransactionCases.h"

namespace panelmode {
namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using test::ChildProcess;
using test::formatLogLine;
using test::LogLine;

constexpr std::chrono::seconds kTimeout(20);
constexpr std::chrono::milliseconds kNoWait(0);
const LogLine kSynced = test::unsupportedKindLog(99);
const std::string kDeathPrefix = formatLogLine(test::panelWarn(test::kServiceDiedText));

std::string logText(const LogLine& line) {
    return formatLogLine(line) + "\n";
}

// Stops `process` (SIGSTOP) at a moment when its delivery thread ("panelmode:send") is not in a
// binder call: a lookup stopped in flight would be answered DEAD_OBJECT once the service manager
// it asked is killed, and libbinder would then hold the service manager's handle as dead. The
// thread pauses between lookups for 50 ms to 1 s, so a try that finds it in a call is let go
// and made again.
bool stopBetweenBinderCalls(ChildProcess& process) {
    constexpr long kIoctl = 16;  // x86-64
    const std::string tasks = "/proc/" + std::to_string(process.pid()) + "/task/";
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!process.kill(SIGSTOP)) return false;
        bool stopped = false;
        for (int i = 0; i < 2000 && !stopped; ++i) {
            std::ifstream stat("/proc/" + std::to_string(process.pid()) + "/stat");
            std::string pid, comm, state;
            stat >> pid >> comm >> state;
            stopped = state == "T";
            if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!stopped) return false;
        bool inCall = false;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tasks.c_str()), &closedir);
        if (dir == nullptr) return false;
        while (dirent* entry = readdir(dir.get())) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream name(tasks + entry->d_name + "/comm");
            std::string comm;
            if (!(name >> comm) || comm != "panelmode:send") continue;
            std::ifstream syscall(tasks + entry->d_name + "/syscall");
            long number = -1;
            syscall >> number;
            inCall = number == kIoctl;
        }
        if (!inCall) return true;
        process.kill(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string serviceManagerPath() {
    const char* path = getenv("PANELMODE_SERVICEMANAGER");
    return path != nullptr ? path : "/bin/servicemanager";
}

class KernelSuiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, access("/dev/binder", R_OK | W_OK)) << "no /dev/binder: not in the guest?";
        ASSERT_NO_FATAL_FAILURE(startServiceManager());
    }

    // What init does at boot and after servicemanager crashed: servicemanager, then (by the
    // test) the host, then the permission controller. A servicemanager started right after the
    // last one was killed may find the driver still holding the dead one's context manager
    // (the driver lets it go from a work queue): it then exits, and is started again, as init
    // restarts it.
    void startServiceManager() {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        for (;;) {
            if (mServiceManager == nullptr || mServiceManager->waitExit(kNoWait).has_value()) {
                mServiceManager = ChildProcess::start(serviceManagerPath(), {"/dev/binder"});
                ASSERT_NE(nullptr, mServiceManager);
                mChildren.emplace_back("servicemanager", mServiceManager);
            }
            auto probe = ChildProcess::startRole("kernel_sm_probe");
            ASSERT_NE(nullptr, probe);
            const auto code = probe->waitExitCode(kTimeout);
            if (code == 0) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                    << "servicemanager did not become the context manager:\n"
                    << mServiceManager->output();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void killServiceManager() {
        ASSERT_TRUE(mServiceManager->kill(SIGKILL));
        ASSERT_TRUE(mServiceManager->waitExit(kTimeout));
        mServiceManager.reset();
        ASSERT_TRUE(mPermission == nullptr || mPermission->kill(SIGKILL));
        mPermission.reset();  // init restarts the services of class main with it
    }

    void startPermissionController() { mPermission = start("kernel_permission", {}); }

    // Every process of a test is kept until its end, so that a failed test shows what each said.
    void TearDown() override {
        if (!HasFailure()) return;
        for (const auto& [name, child] : mChildren) {
            std::cout << "--- " << name << " (pid " << child->pid() << "):\n"
                      << child->output() << std::endl;
        }
    }

    std::shared_ptr<ChildProcess> start(const char* role, const std::vector<std::string>& args) {
        std::shared_ptr<ChildProcess> child = ChildProcess::startRole(role, args);
        EXPECT_NE(nullptr, child);
        if (child != nullptr) {
            std::string name = role;
            for (const std::string& arg : args) name += " " + arg;
            mChildren.emplace_back(name, child);
        }
        if (child != nullptr) {
            EXPECT_TRUE(child->waitForOutput("READY\n", kTimeout)) << child->output();
        }
        return child;
    }
    // A host; the first of a test also brings the permission controller up after it.
    std::shared_ptr<ChildProcess> startHost() {
        auto host = start("kernel_host", {});
        if (mPermission == nullptr) startPermissionController();
        return host;
    }
    std::shared_ptr<ChildProcess> startClient(bool threadPool) {
        return start("kernel_client", {threadPool ? "pool" : "nopool"});
    }

    // Sends a command and waits until the child has carried it out.
    static void run(ChildProcess& child, const std::string& command) {
        const std::string done = "DONE " + command + "\n";
        const size_t before = child.countOutput(done);
        ASSERT_TRUE(child.writeLine(command));
        ASSERT_TRUE(child.waitForOutput(done, kTimeout, before + 1)) << child.output();
    }

    static void expectOutput(const ChildProcess& child, const std::string& text, size_t times = 1) {
        EXPECT_TRUE(child.waitForOutput(text, kTimeout, times))
                << "waiting for \"" << text << "\" in:\n"
                << child.output();
    }

    // Waits until `host` has handled every report that `client` sent before now.
    static void sync(ChildProcess& client, const ChildProcess& host) {
        const size_t before = host.countOutput(logText(kSynced));
        run(client, "sync");
        expectOutput(host, logText(kSynced), before + 1);
    }

    static void killHost(ChildProcess& host) {
        ASSERT_TRUE(host.kill(SIGKILL));
        ASSERT_TRUE(host.waitExit(kTimeout));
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

    static sp<IBinder> service() {
        return android::defaultServiceManager()->checkService(String16(kPanelServiceName));
    }

    std::shared_ptr<ChildProcess> mServiceManager;
    std::shared_ptr<ChildProcess> mPermission;
    std::vector<std::pair<std::string, std::shared_ptr<ChildProcess>>> mChildren;
};

// The cases with a reporting process: with a thread pool (true) and without one (false).
class KernelReporterTest : public KernelSuiteTest, public ::testing::WithParamInterface<bool> {
protected:
    std::shared_ptr<ChildProcess> startClient() { return KernelSuiteTest::startClient(GetParam()); }
};

TEST_P(KernelReporterTest, ReportsReachTheArbiterAndTheCallback) {
    auto host = startHost();
    auto client = startClient();

    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");
    expectOutput(*host, logText(test::kVideoOnLog));

    run(*client, "texture 0");
    expectOutput(*host, "CALLBACK 0\n");
    expectOutput(*host, logText(test::kVideoOffLog));
    sync(*client, *host);
    EXPECT_EQ((std::vector<int>{1, 0}), callbacksOf(*host)) << host->output();
}

TEST_P(KernelReporterTest, ViewWhileTextureOnIsTheConflict) {
    auto host = startHost();
    auto client = startClient();

    run(*client, "texture 1");
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");
    expectOutput(*host, logText(test::kConflictLog));
    // The texture flag was cleared: with the view off, the single layer alone turns nothing on.
    run(*client, "view 0");
    run(*client, "single 1");
    sync(*client, *host);
    EXPECT_EQ((std::vector<int>{1, 0}), callbacksOf(*host)) << host->output();
}

// The arbiter's rules over one sequence: any state but 0 is on, the view wins over the texture
// (which is cleared), the texture counts only with the single layer, and the callback hears
// only changes.
TEST_P(KernelReporterTest, ReportSequenceFollowsTheArbitersRules) {
    auto host = startHost();
    auto client = startClient();

    for (const char* report :
         {"view -1", "texture 5", "view 0", "single 1", "texture 1", "single 0", "view 1"}) {
        run(*client, report);
    }
    sync(*client, *host);
    EXPECT_EQ((std::vector<int>{1, 0, 1, 0, 1}), callbacksOf(*host)) << host->output();
    // The texture on while the view was (twice: the texture was on again at the last view).
    EXPECT_EQ(2u, host->countOutput(logText(test::kConflictLog))) << host->output();
}

TEST_P(KernelReporterTest, TwoThousandReportsArriveInOrder) {
    auto host = startHost();
    auto client = startClient();

    run(*client, "burst 2000");
    sync(*client, *host);
    const std::vector<int> callbacks = callbacksOf(*host);
    ASSERT_EQ(2000u, callbacks.size());
    for (size_t i = 0; i < callbacks.size(); ++i) {
        ASSERT_EQ(i % 2 == 0 ? 1 : 0, callbacks[i]) << "callback " << i << " out of order";
    }
}

TEST_P(KernelReporterTest, ReporterThatExitsRightAfterReportingIsHeard) {
    auto host = startHost();
    auto client = startClient();

    ASSERT_TRUE(client->writeLine("report-and-exit view 1"));
    EXPECT_EQ(0, client->waitExitCode(kTimeout).value_or(-100)) << client->output();
    expectOutput(*host, "CALLBACK 1\n");
}

// The host is stopped while a reporter floods it: the reporter never waits for it, the
// driver's async space for the host fills up ("spamming oneway?" in the kernel log, the calls
// refused), and once the host runs again it ends on the newest state.
TEST_P(KernelReporterTest, StoppedHostFloodedEndsOnTheNewestState) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "view 0");  // connected before the host stops
    sync(*client, *host);

    ASSERT_TRUE(host->kill(SIGSTOP));
    run(*client, "burst 20000");  // waits for DONE: the reporter was never blocked
    run(*client, "view 1");
    run(*client, "texture 0");
    ASSERT_TRUE(host->kill(SIGCONT));
    sync(*client, *host);
    const std::vector<int> callbacks = callbacksOf(*host);
    ASSERT_FALSE(callbacks.empty()) << host->output();
    EXPECT_EQ(1, callbacks.back()) << "the newest state is on";
    expectOutput(*client, logText(test::hostBusyLog(android::FAILED_TRANSACTION)));
}

TEST_P(KernelReporterTest, KilledHostIsHeardAndTheNextReportReachesTheNewHost) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_NO_FATAL_FAILURE(killHost(*host));
    if (GetParam()) expectOutput(*client, kDeathPrefix);

    auto restarted = startHost();
    run(*client, "texture 0");
    expectOutput(*restarted, "CALLBACK 1\n");
    EXPECT_LE(client->countOutput(kDeathPrefix), 1u) << "one death, one notification";
}

// The new host learns the reporter's states without another report: the reporter hears of
// the new registration.
TEST_P(KernelReporterTest, NewHostIsBroughtUpToDateWithoutAnotherReport) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_NO_FATAL_FAILURE(killHost(*host));
    auto restarted = startHost();
    ASSERT_TRUE(restarted->waitForOutput("CALLBACK 1\n", kTimeout)) << "no report was re-sent";
    expectOutput(*client, logText(test::resentLog("iPanelNotifyTextureVideoState", 1)));
    expectOutput(*client, logText(test::resentLog("iPanelNotifySfSingleLayer", 1)));
}

TEST_P(KernelReporterTest, ReportsMadeWhileNoHostExistsReachTheNextHost) {
    auto client = startClient();
    run(*client, "texture 1");
    run(*client, "single 1");

    auto host = startHost();
    ASSERT_TRUE(host->waitForOutput("CALLBACK 1\n", kTimeout)) << "the pending states never came";
    EXPECT_EQ((std::vector<int>{1}), callbacksOf(*host)) << host->output();
}

// A second host takes the name: a reporter that looks the service up from then on reaches it.
TEST_P(KernelReporterTest, SecondHostTakesTheName) {
    auto first = startHost();
    auto second = startHost();
    auto client = startClient();
    run(*client, "view 1");
    expectOutput(*second, "CALLBACK 1\n");
    sync(*client, *second);
    EXPECT_TRUE(callbacksOf(*first).empty()) << first->output();
}

// servicemanager is killed and started again while a host and a connected reporter run, as a
// device's init does after it crashed (its onrestart restarts class main, the host included):
// the new host registers with the new servicemanager and the reporter reaches it.
TEST_P(KernelReporterTest, ServiceManagerRestartedConnectedReporterReachesTheNewHost) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_NO_FATAL_FAILURE(killServiceManager());
    ASSERT_NO_FATAL_FAILURE(startServiceManager());
    ASSERT_NO_FATAL_FAILURE(killHost(*host));
    auto restarted = startHost();
    run(*client, "single 1");
    expectOutput(*restarted, "CALLBACK 1\n");
}

// A reporter that waits for a host (no host since its reports) through a registration with the
// servicemanager that then died still reaches the host registered with the next one, without
// another report.
TEST_P(KernelReporterTest, ServiceManagerRestartedWaitingReporterReachesTheNextHost) {
    auto client = startClient();
    run(*client, "texture 1");
    run(*client, "single 1");

    // The reporter's lookups go on while it waits; one made while no servicemanager runs
    // would cut it off (ReporterThatReportedWithoutServiceManager...), so it sleeps through the
    // restart, as a process that asked nothing meanwhile.
    ASSERT_TRUE(stopBetweenBinderCalls(*client)) << client->output();
    ASSERT_NO_FATAL_FAILURE(killServiceManager());
    ASSERT_NO_FATAL_FAILURE(startServiceManager());
    ASSERT_TRUE(client->kill(SIGCONT));
    auto host = startHost();
    expectOutput(*host, "CALLBACK 1\n");
}

// A reporter that called the service manager while none ran is cut off from the next one for
// the rest of its life: libbinder keeps its proxy of the context manager's handle dead, and
// offers no way to take another. The library says so once, not at each of its lookups, and
// its reports wait (the process of class main is restarted by init with servicemanager).
TEST_P(KernelReporterTest, ReporterThatCalledWhileNoServiceManagerRanSaysOnceThatItIsCutOff) {
    auto client = startClient();
    run(*client, "view 0");  // the service manager asked once, no host yet
    ASSERT_NO_FATAL_FAILURE(killServiceManager());
    run(*client, "texture 1");  // asked while no servicemanager runs
    ASSERT_NO_FATAL_FAILURE(startServiceManager());
    auto host = startHost();
    run(*client, "single 1");
    const std::string gone = "the service manager is gone";
    expectOutput(*client, gone);
    // The delivery thread looks again at least once a second meanwhile; a slower machine only
    // makes fewer lookups, never a second line.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(1u, client->countOutput(gone)) << client->output();
    EXPECT_EQ(0u, host->countOutput("CALLBACK ")) << host->output();
}

// A reporter with a state that no host has taken yet forks: neither a child that reports and
// exits nor one that exits at once aborts or hangs, and the parent's host ends on the parent's
// newest state. The child reports texture off: had that reached the host, the parent's single
// layer would turn nothing on, and the host would end off.
TEST_P(KernelReporterTest, ForkedChildrenOfAReporterNeitherAbortNorHang) {
    auto client = startClient();
    // The role says how its child ended before it says that the command is done.
    auto expectChildrenExitedCleanly = [&](size_t children) {
        ASSERT_EQ(children, client->countOutput("CHILD 0\n")) << client->output();
    };
    run(*client, "texture 1");  // pending: no host yet
    run(*client, "fork-report");
    ASSERT_NO_FATAL_FAILURE(expectChildrenExitedCleanly(1));
    run(*client, "fork-exit");
    ASSERT_NO_FATAL_FAILURE(expectChildrenExitedCleanly(2));

    auto host = startHost();
    run(*client, "view 0");
    run(*client, "fork-report");
    ASSERT_NO_FATAL_FAILURE(expectChildrenExitedCleanly(3));
    run(*client, "single 1");
    sync(*client, *host);
    const std::vector<int> callbacks = callbacksOf(*host);
    ASSERT_FALSE(callbacks.empty()) << host->output();
    EXPECT_EQ(1, callbacks.back()) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Reporter, KernelReporterTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ThreadPool" : "NoThreadPool");
});

TEST_F(KernelSuiteTest, HostsOwnReportRunsOnItsLocalObject) {
    auto host = startHost();
    run(*host, "notify view 1");
    expectOutput(*host, "CALLBACK 1\n");
    EXPECT_EQ(1u, host->countOutput(logText(test::notifyLog("iPanelNotifyViewVideoState", 1))))
            << host->output();
}

TEST_F(KernelSuiteTest, DumpOverBinderWritesTheState) {
    auto host = startHost();
    auto client = startClient(true);
    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");

    auto dumper = ChildProcess::startRole("kernel_dumper", {"0"});
    ASSERT_NE(nullptr, dumper);
    EXPECT_EQ(0, dumper->waitExitCode(kTimeout).value_or(-100)) << dumper->output();
    const std::string text = dumper->output();
    EXPECT_THAT(text, ::testing::HasSubstr("video state: on\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("texture: on\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("single layer: on\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("STATUS 0\n"));
}

TEST_F(KernelSuiteTest, DumpByAnotherUidIsRefused) {
    auto host = startHost();
    auto dumper = ChildProcess::startRole("kernel_dumper", {"1000"});
    ASSERT_NE(nullptr, dumper);
    EXPECT_EQ(0, dumper->waitExitCode(kTimeout).value_or(-100)) << dumper->output();
    const std::string text = dumper->output();
    EXPECT_THAT(text, ::testing::HasSubstr("Permission Denial: can't dump " +
                                           std::string(kPanelServiceName) + " from pid="));
    EXPECT_THAT(text, ::testing::HasSubstr(", uid=1000\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("STATUS " + std::to_string(android::PERMISSION_DENIED)));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("video state:")));
}

using test::RefusedCase;

class RefusedTransactionTest : public KernelSuiteTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTransactionTest, IsRefusedWithALineAndTheHostGoesOn) {
    const RefusedCase& c = GetParam();
    auto host = startHost();
    sp<IBinder> binder = service();
    ASSERT_NE(nullptr, binder);
    ASSERT_EQ(nullptr, binder->localBinder()) << "a proxy over the driver";

    Parcel data;
    if (c.token) data.writeInterfaceToken(String16(c.interface));
    for (int i = 0; i < c.integers; ++i) data.writeInt32(1);
    Parcel reply;
    EXPECT_EQ(c.status, binder->transact(c.code, data, &reply, 0));
    EXPECT_EQ(0u, reply.dataSize());

    const std::string pid = std::to_string(getpid());
    if (c.code == IPanelService::SET_VALUE) {
        const LogLine expected = c.truncatedLine ? test::truncatedSetValueLog(data.dataSize(), pid)
                                                 : test::foreignTokenLog(pid);
        expectOutput(*host, logText(expected));
    }
    // Nothing reached the arbiter, and the host still serves.
    auto client = startClient(true);
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");
    EXPECT_EQ((std::vector<int>{1}), callbacksOf(*host)) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTransactionTest, ::testing::ValuesIn(test::kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panelmode
