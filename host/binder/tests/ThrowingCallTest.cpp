// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// An object whose call throws, in a process of its own (service_host): whatever leaves the call
// closes the connection that carried it, with a line that says what it threw, and neither that
// call nor the calls behind it on that connection get further; the process and its other
// connections go on.

#define LOG_TAG "BinderTest"

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "DeathLatch.h"
#include "ITestService.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

using android::DEAD_OBJECT;
using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;

constexpr char kName[] = "thrower";

// The line of the object's process that closes this process's connection after a THROW.
std::string closedAfterThrow(const std::string& what) {
    return "closing connection from pid " + std::to_string(getpid()) + " uid " +
           std::to_string(geteuid()) + " to '" + kName + "': call " +
           std::to_string(ITestService::THROW) + " threw: " + what;
}

// Starts the object's process with `options` (see the service_host role); null with a failure
// when it does not register.
std::unique_ptr<ChildProcess> startThrower(std::vector<std::string> options) {
    options.insert(options.begin(), kName);
    auto host = ChildProcess::startRole("service_host", options);
    if (host == nullptr || !host->waitForOutput("READY\n", kWait)) {
        ADD_FAILURE() << "the object's process did not register\n"
                      << (host != nullptr ? host->output() : "");
        return nullptr;
    }
    return host;
}

// Sends THROW(kind) on `binder`; returns the call's status.
android::status_t callThrow(const sp<IBinder>& binder, int32_t kind, bool oneWay) {
    Parcel data;
    Parcel reply;
    writeRequest(&data, {kind});
    return binder->transact(ITestService::THROW, data, &reply, oneWay ? IBinder::FLAG_ONEWAY : 0);
}

struct ThrowCase {
    const char* name;
    int32_t kind;      // THROW's argument
    const char* what;  // what the line says it threw
};

void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << c.name;
}

class ThrowingCallTest : public ::testing::TestWithParam<ThrowCase> {
protected:
    ScopedServiceDir mServiceDir;
};

// A one-way call and a two-way call that throw, each on a connection of its own: the connection
// ends (the two-way caller does not wait for a reply), and the process serves a new one.
TEST_P(ThrowingCallTest, CallThatThrowsClosesItsConnectionAndTheProcessGoesOn) {
    const ThrowCase& c = GetParam();
    auto host = startThrower({"commands"});
    ASSERT_NE(host, nullptr);
    size_t closed = 0;
    for (bool oneWay : {true, false}) {
        SCOPED_TRACE(oneWay ? "one-way" : "two-way");
        sp<IBinder> binder = lookUp(kName);
        ASSERT_NE(binder, nullptr) << host->output();
        sp<DeathLatch> death = new DeathLatch();
        ASSERT_EQ(binder->linkToDeath(death), NO_ERROR);

        const android::status_t status = callThrow(binder, c.kind, oneWay);
        EXPECT_EQ(status, oneWay ? NO_ERROR : DEAD_OBJECT);
        EXPECT_TRUE(death->waitForDeath(kWait)) << "the connection did not end\n" << host->output();
        EXPECT_TRUE(host->waitForOutput(closedAfterThrow(c.what), kWait, ++closed))
                << host->output();

        sp<ITestService> again = ITestService::asInterface(lookUp(kName));
        ASSERT_NE(again, nullptr) << "the process is gone\n" << host->output();
        int32_t pid = 0;
        EXPECT_EQ(again->getPid(&pid), NO_ERROR) << host->output();
        EXPECT_EQ(pid, host->pid());
    }
    EXPECT_EQ(host->stop(kWait), 0) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Exceptions, ThrowingCallTest,
                         ::testing::Values(ThrowCase{"StdException", 0, ITestService::kThrownWhat},
                                           ThrowCase{"Int", 1,
                                                     "an exception that is not a std::exception"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One-way calls that one receive took together with a call that throws, behind it, do not run:
// the object sees the calls before the throw and nothing after. The calls are all in the socket
// before the process's one binder thread starts, so that the receive after the first call
// takes the rest together.
TEST(ThrowingCallBatchTest, CallsTakenBehindACallThatThrewDoNotRun) {
    ScopedServiceDir serviceDir;
    auto host = startThrower({"nopool", "commands", "max-threads=0"});
    ASSERT_NE(host, nullptr);
    sp<IBinder> binder = lookUp(kName);
    ASSERT_NE(binder, nullptr) << host->output();
    sp<DeathLatch> death = new DeathLatch();
    ASSERT_EQ(binder->linkToDeath(death), NO_ERROR);

    auto record = [&](int32_t sequence) {
        Parcel data;
        writeRequest(&data, {0, sequence});
        return binder->transact(ITestService::RECORD, data, nullptr, IBinder::FLAG_ONEWAY);
    };
    ASSERT_EQ(record(0), NO_ERROR);
    ASSERT_EQ(callThrow(binder, 0, true), NO_ERROR);
    for (int32_t sequence = 1; sequence < 7; ++sequence) ASSERT_EQ(record(sequence), NO_ERROR);
    ASSERT_TRUE(host->writeLine("start-pool"));

    EXPECT_TRUE(death->waitForDeath(kWait)) << host->output();
    EXPECT_TRUE(host->waitForOutput(closedAfterThrow(ITestService::kThrownWhat), kWait))
            << host->output();
    // The one binder thread serves a new connection once it is done with the old one.
    sp<ITestService> again = ITestService::asInterface(lookUp(kName));
    ASSERT_NE(again, nullptr) << host->output();
    int32_t pid = 0;
    EXPECT_EQ(again->getPid(&pid), NO_ERROR) << host->output();
    ASSERT_TRUE(host->writeLine("count"));
    EXPECT_TRUE(host->waitForLine("RECORDS 1", kWait)) << "calls behind the one that threw ran\n"
                                                       << host->output();
    EXPECT_EQ(host->stop(kWait), 0) << host->output();
}

}  // namespace
}  // namespace panelmode::test
