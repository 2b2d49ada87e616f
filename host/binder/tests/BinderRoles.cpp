// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// The processes the multi-process tests start: this test program again, in a role.

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ITestService.h"
#include "LogCapture.h"
#include "RoleIo.h"
#include "TestRoles.h"
#include "TestService.h"

using android::defaultServiceManager;
using android::IBinder;
using android::IPCThreadState;
using android::NO_ERROR;
using android::Parcel;
using android::ProcessState;
using android::sp;
using android::status_t;
using android::String16;
using panelmode::test::ITestService;
using panelmode::test::TestService;

using panelmode::test::say;

// service_host NAME [wait] [nopool] [commands]: registers a TestService as NAME and says READY.
//   wait      reads a line from its input before it registers
//   nopool    does not start the thread pool (the command "start-pool" does)
//   commands  takes commands on its input after READY (below); otherwise the main thread joins
//             the thread pool and serves too
//   max-threads=N  setThreadPoolMaxThreadCount(N): the pool starts at most N threads beside
//             the first
// The commands (the main thread never joins the pool):
//   start-pool       startThreadPool()
//   count            says "RECORDS <n>": the RECORD calls that have run
//   wait-records N   waits (bounded) for N RECORD calls, then says "RECORDS <n>"
//   senders          says "SENDERS" and the sender of each RECORD call, in the order they ran
//   held             waits (bounded) for a HOLD call to run, says "HELD" or "NOT HELD"
//   release          lets HOLD calls return
//   exit-releasing MS  calls exit(0) at once; another thread says "RELEASING" after MS
//                    milliseconds and lets HOLD calls return
TEST_ROLE(service_host) {
    panelmode::test::LogCapture::instance().mirrorTo(STDERR_FILENO);
    if (args.empty()) return 64;
    bool waitFirst = false;
    bool startPool = true;
    bool takeCommands = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "wait") {
            waitFirst = true;
        } else if (args[i] == "nopool") {
            startPool = false;
        } else if (args[i] == "commands") {
            takeCommands = true;
        } else if (args[i].rfind("max-threads=", 0) == 0) {
            ProcessState::self()->setThreadPoolMaxThreadCount(std::stoul(args[i].substr(12)));
        } else {
            return 64;
        }
    }
    if (waitFirst) {
        std::string line;
        panelmode::test::readInputLine(&line);
    }
    sp<TestService> service = new TestService();
    status_t status = defaultServiceManager()->addService(String16(args[0].c_str()), service);
    if (status != NO_ERROR) {
        say("ADD FAILED " + std::to_string(status));
        return 1;
    }
    if (startPool) ProcessState::self()->startThreadPool();
    say("READY");
    if (!takeCommands) {
        IPCThreadState::self()->joinThreadPool();
        return 0;
    }
    auto sayRecords = [&] { say("RECORDS " + std::to_string(service->records().size())); };
    return panelmode::test::commandLoop([&](const std::string& command) {
        if (command == "start-pool") {
            ProcessState::self()->startThreadPool();
        } else if (command == "count") {
            sayRecords();
        } else if (command.rfind("wait-records ", 0) == 0) {
            service->waitForRecords(std::stoul(command.substr(13)), panelmode::test::kWait);
            sayRecords();
        } else if (command == "senders") {
            std::string line = "SENDERS";
            for (const auto& [sender, sequence] : service->records()) {
                line += " " + std::to_string(sender);
            }
            say(line);
        } else if (command == "held") {
            say(service->waitForHold(panelmode::test::kWait) ? "HELD" : "NOT HELD");
        } else if (command == "release") {
            service->releaseHolds();
        } else if (command.rfind("exit-releasing ", 0) == 0) {
            const auto delay = std::chrono::milliseconds(std::stoul(command.substr(15)));
            std::thread([service, delay] {
                std::this_thread::sleep_for(delay);
                say("RELEASING");
                service->releaseHolds();
            }).detach();
            exit(0);
        } else {
            return false;
        }
        return true;
    });
}

// oneway_sender NAME SENDER COUNT: sends COUNT one-way RECORD(SENDER, 0..COUNT-1) calls.
TEST_ROLE(oneway_sender) {
    if (args.size() != 3) return 64;
    sp<IBinder> binder = panelmode::test::lookUp(args[0]);
    if (binder == nullptr) {
        say("NO SERVICE");
        return 1;
    }
    const int32_t sender = std::stoi(args[1]);
    const int32_t count = std::stoi(args[2]);
    for (int32_t i = 0; i < count; ++i) {
        Parcel data;
        panelmode::test::writeRequest(&data, {sender, i});
        status_t status =
                binder->transact(ITestService::RECORD, data, nullptr, IBinder::FLAG_ONEWAY);
        if (status != NO_ERROR) {
            say("SEND FAILED " + std::to_string(status));
            return 2;
        }
    }
    say("SENT");
    return 0;
}

// caller NAME: calls GET_PID of NAME, says "CALLED 1 <status>", waits for a line on its
// input, calls again and says "CALLED 2 <status>".
TEST_ROLE(caller) {
    panelmode::test::LogCapture::instance().mirrorTo(STDERR_FILENO);
    if (args.size() != 1) return 64;
    sp<ITestService> service = ITestService::asInterface(panelmode::test::lookUp(args[0]));
    if (service == nullptr) {
        say("NO SERVICE");
        return 1;
    }
    int32_t pid = 0;
    say("CALLED 1 " + std::to_string(service->getPid(&pid)));
    std::string line;
    panelmode::test::readInputLine(&line);
    say("CALLED 2 " + std::to_string(service->getPid(&pid)));
    return 0;
}
