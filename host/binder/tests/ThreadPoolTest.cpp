// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"

namespace panelmode::test {
namespace {

using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;

// Starts a service_host serving "svc" and taking commands, with its thread pool started or not.
std::unique_ptr<ChildProcess> startCommandHost(bool pool) {
    const std::vector<std::string> args =
            pool ? std::vector<std::string>{"svc", "commands"}
                 : std::vector<std::string>{"svc", "nopool", "commands"};
    auto host = ChildProcess::startRole("service_host", args);
    if (host == nullptr) {
        ADD_FAILURE() << "cannot start a service_host";
        return nullptr;
    }
    if (!host->waitForOutput("READY\n", kWait)) {
        ADD_FAILURE() << "service_host did not register; output:\n" << host->output();
        return nullptr;
    }
    return host;
}

// Sends `command` to a service_host and waits until it has been carried out.
bool command(ChildProcess& host, const std::string& command) {
    return host.writeLine(command) && host.waitForOutput("DONE " + command + "\n", kWait);
}

status_t sendOneWay(const sp<IBinder>& binder, uint32_t code,
                    std::initializer_list<int32_t> values = {}) {
    Parcel data;
    writeRequest(&data, values);
    return binder->transact(code, data, nullptr, IBinder::FLAG_ONEWAY);
}

// A service_host with its pool started, and one one-way HOLD call from this process running
// (blocked) in it; `binder` is this process's proxy to it. Null on failure, reported.
std::unique_ptr<ChildProcess> startHostHoldingOneCall(sp<IBinder>* binder) {
    auto host = startCommandHost(/*pool=*/true);
    if (host == nullptr) return nullptr;
    *binder = lookUp("svc");
    if (*binder == nullptr) {
        ADD_FAILURE() << "no proxy to the service_host";
        return nullptr;
    }
    if (sendOneWay(*binder, ITestService::HOLD) != NO_ERROR || !command(*host, "held") ||
        host->countOutput("HELD\n") != 1u) {
        ADD_FAILURE() << "the HOLD call does not run; output:\n" << host->output();
        return nullptr;
    }
    return host;
}

// CPU time (user and system, every thread) that process `pid` has used so far, in seconds; a
// negative value when it cannot be read.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name may hold spaces: the fields that matter follow its closing parenthesis.
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    // Fields 3 (state) to 13; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13; ++i) fields >> field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (!(fields >> utime >> stime)) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A process that registers a service but starts no thread pool serves nothing: a one-way call
// sent to it does not run, and a two-way call waits. Once it starts its pool, both are served.
TEST(ThreadPoolTest, HostWithoutThreadPoolServesNothingUntilItStartsOne) {
    // Declared first, so that the host goes (and the waiting call ends with its death) before
    // the call's thread is joined.
    std::future<status_t> ping;
    auto host = startCommandHost(/*pool=*/false);
    ASSERT_NE(host, nullptr);
    sp<IBinder> binder = lookUp("svc");
    ASSERT_NE(binder, nullptr) << "the layer takes connections whether or not a pool runs";

    ASSERT_EQ(sendOneWay(binder, ITestService::RECORD, {1, 0}), NO_ERROR)
            << "a one-way call never waits for the receiver";
    ping = std::async(std::launch::async, [binder] { return binder->pingBinder(); });
    EXPECT_EQ(ping.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
            << "a two-way call was answered by a process that runs no binder thread";
    ASSERT_TRUE(command(*host, "count"));
    EXPECT_EQ(host->countOutput("RECORDS 0\n"), 1u)
            << "a one-way call ran in a process that runs no binder thread; output:\n"
            << host->output();

    ASSERT_TRUE(command(*host, "start-pool"));
    ASSERT_EQ(ping.wait_for(kWait), std::future_status::ready)
            << "the two-way call is not served once the pool runs";
    EXPECT_EQ(ping.get(), NO_ERROR);
    ASSERT_TRUE(command(*host, "wait-records 1"));
    EXPECT_EQ(host->countOutput("RECORDS 1\n"), 1u) << host->output();
}

// exit() while an incoming call runs: the process first lets the call return (bounded), then
// destroys its static objects, instead of destroying them under the running call. Here the
// call is released 300 ms after exit() began: a process that did not wait would be gone by
// then, and never say RELEASING.
TEST(ExitTest, ExitLetsTheRunningCallReturnFirst) {
    sp<IBinder> binder;
    auto host = startHostHoldingOneCall(&binder);
    ASSERT_NE(host, nullptr);

    ASSERT_TRUE(host->writeLine("exit-releasing 300"));
    EXPECT_EQ(host->waitExitCode(kWait).value_or(-1000), 0) << host->output();
    host->waitForEndOfOutput(kWait);
    EXPECT_EQ(host->countOutput("RELEASING\n"), 1u)
            << "exit() did not wait for the running call; output:\n"
            << host->output();
}

// A connection with as many calls waiting or running as the layer takes is paused: what
// arrives stays in its socket until calls have run. A full connection that is never paused
// makes the server's poll report it readable again and again, and the server spins on a core
// for as long as the handler stays blocked. Nothing sent is lost either way.
TEST(FlowControlTest, FullConnectionBehindBlockedHandlerIsPausedNotPolled) {
    constexpr int kCalls = 100;  // well past what one connection may have waiting
    constexpr auto kMeasured = std::chrono::milliseconds(1500);
    sp<IBinder> binder;
    auto host = startHostHoldingOneCall(&binder);
    ASSERT_NE(host, nullptr);
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(sendOneWay(binder, ITestService::RECORD, {1, i}), NO_ERROR) << i;
    }

    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds(host->pid());
    std::this_thread::sleep_for(kMeasured);
    const double cpuAfter = cpuSeconds(host->pid());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_GE(cpuBefore, 0);
    ASSERT_GE(cpuAfter, 0);
    RecordProperty("server_cpu_ms", static_cast<int>((cpuAfter - cpuBefore) * 1000));
    RecordProperty("elapsed_ms", static_cast<int>(elapsed.count() * 1000));
    // A paused connection costs nothing; one that is polled without end costs a whole core.
    // Half a core leaves room for a slow or loaded machine.
    EXPECT_LT(cpuAfter - cpuBefore, 0.5 * elapsed.count())
            << "the server used " << cpuAfter - cpuBefore << " s of CPU in " << elapsed.count()
            << " s while its only handler was blocked";

    ASSERT_TRUE(command(*host, "release"));
    ASSERT_TRUE(command(*host, "wait-records " + std::to_string(kCalls)));
    EXPECT_EQ(host->countOutput("RECORDS " + std::to_string(kCalls) + "\n"), 1u)
            << "calls held back in the socket were lost; output:\n"
            << host->output();
}

}  // namespace
}  // namespace panelmode::test
