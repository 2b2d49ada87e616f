// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A client's outgoing queue over the life of a connection: a host that stops reading makes the
// queue fill and refuse one-way calls; once the host has read everything, the queue takes as
// much as the first time, and a process whose queue emptied exits without waiting for it.

#define LOG_TAG "BinderTest"

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "BinderTestUtil.h"
#include "ChildProcess.h"
#include "ITestService.h"
#include "RoleIo.h"
#include "TestRoles.h"

namespace panelmode::test {
namespace {

using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;

constexpr char kName[] = "svc";
// A call large enough that the queue's byte bound, not its message count, ends a fill quickly.
constexpr size_t kPayloadSize = 60 * 1024;
// Far more than a queue holds: a fill that takes this many was never refused.
constexpr int kMaxFill = 5000;

// Sends one-way RECORD(sender, *next, ...) calls with kPayloadSize bytes more each until one
// is refused; returns how many were taken, and the refusal in *refusal.
int fillQueue(const sp<IBinder>& binder, int32_t sender, int32_t* next, status_t* refusal) {
    const std::vector<uint8_t> payload(kPayloadSize, 0x6b);
    for (int taken = 0; taken < kMaxFill; ++taken) {
        Parcel data;
        writeRequest(&data, {sender, *next});
        data.write(payload.data(), payload.size());
        const status_t status =
                binder->transact(ITestService::RECORD, data, nullptr, IBinder::FLAG_ONEWAY);
        if (status != NO_ERROR) {
            *refusal = status;
            return taken;
        }
        ++*next;
    }
    *refusal = NO_ERROR;
    return kMaxFill;
}

// queue_then_exit NAME: looks NAME up and says "LOOKED UP"; then takes commands:
//   fill   sends one-way calls until one is refused, says "FILLED <n> <status>"
//   exit   says "EXITING" and calls exit(0)
TEST_ROLE(queue_then_exit) {
    if (args.size() != 1) return 64;
    sp<IBinder> binder = lookUp(args[0]);
    if (binder == nullptr) {
        say("NO SERVICE");
        return 1;
    }
    say("LOOKED UP");
    int32_t next = 0;
    return commandLoop([&](const std::string& command) {
        if (command == "fill") {
            status_t refusal = NO_ERROR;
            const int taken = fillQueue(binder, 1, &next, &refusal);
            say("FILLED " + std::to_string(taken) + " " + std::to_string(refusal));
        } else if (command == "exit") {
            say("EXITING");
            exit(0);
        } else {
            return false;
        }
        return true;
    });
}

std::unique_ptr<ChildProcess> startHost() {
    auto host = ChildProcess::startRole("service_host", {kName, "commands"});
    if (host == nullptr || !host->waitForOutput("READY\n", kWait)) {
        ADD_FAILURE() << "the service_host did not register; output:\n"
                      << (host != nullptr ? host->output() : "");
        return nullptr;
    }
    return host;
}

// Has the host run `count` RECORD calls in all (waits, bounded).
bool hostRan(ChildProcess& host, int count) {
    const std::string command = "wait-records " + std::to_string(count);
    return host.writeLine(command) && host.waitForOutput("DONE " + command + "\n", kWait) &&
           host.countOutput("RECORDS " + std::to_string(count) + "\n") > 0;
}

// Stopped twice, the host makes the queue fill twice: the second fill, after the host read
// everything of the first, takes as many calls as the first (the socket's buffer and the queue's
// bound are the same again). A queue that kept counting what it sent would refuse the calls
// of a client that does read, earlier each time.
TEST(OutgoingQueueRefillTest, QueueThatDrainedTakesAsMuchAsTheFirstTime) {
    auto host = startHost();
    ASSERT_NE(host, nullptr);
    sp<IBinder> binder = lookUp(kName);
    ASSERT_NE(binder, nullptr);

    int32_t next = 0;
    int taken[3] = {};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        ASSERT_TRUE(host->kill(SIGSTOP));
        status_t refusal = NO_ERROR;
        taken[round] = fillQueue(binder, 1, &next, &refusal);
        ASSERT_TRUE(host->kill(SIGCONT));
        ASSERT_LT(taken[round], kMaxFill) << "the queue of a stopped host never filled";
        EXPECT_EQ(refusal, android::FAILED_TRANSACTION);
        ASSERT_TRUE(hostRan(*host, next)) << "the queued calls did not all run; output:\n"
                                          << host->output();
    }
    RecordProperty("first_fill", taken[0]);
    EXPECT_GT(taken[0], 2) << "the queue took next to nothing";
    for (int round = 1; round < 3; ++round) {
        // One call either way: the socket's buffer may end inside a call.
        EXPECT_GE(taken[round] + 1, taken[0]) << "round " << round + 1 << " took " << taken[round]
                                              << " calls, the first " << taken[0];
    }
}

// A process whose queue filled once, and was sent whole since, exits at once: the wait at exit
// is for calls still queued, and it has none. (The wait lasts 5 s when calls stay queued.)
TEST(OutgoingQueueRefillTest, ProcessWhoseQueueWasSentExitsWithoutWaiting) {
    auto host = startHost();
    ASSERT_NE(host, nullptr);
    auto client = ChildProcess::startRole("queue_then_exit", {kName});
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->waitForOutput("LOOKED UP\n", kWait)) << client->output();

    ASSERT_TRUE(host->kill(SIGSTOP));
    ASSERT_TRUE(client->writeLine("fill"));
    std::string line;
    while (line.rfind("FILLED ", 0) != 0) {
        ASSERT_TRUE(client->readLine(&line, kWait)) << client->output();
    }
    ASSERT_TRUE(host->kill(SIGCONT));
    const int taken = std::stoi(line.substr(7));
    ASSERT_GT(taken, 0) << line;
    ASSERT_LT(taken, kMaxFill) << line;
    // Every call queued has run in the host, so none waits in the client's queue any more.
    ASSERT_TRUE(hostRan(*host, taken)) << host->output();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->writeLine("exit"));
    EXPECT_EQ(client->waitExitCode(kWait).value_or(-1000), 0) << client->output();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3))
            << "the process waited at exit for calls that had all been sent";
}

}  // namespace
}  // namespace panelmode::test
