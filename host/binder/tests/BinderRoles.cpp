// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// The processes the multi-process tests start: this test program again, in a role.

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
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

namespace {

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

}  // namespace

// service_host NAME [wait]: registers a TestService as NAME (after a line on its input with
// "wait"), says READY, and serves on a started pool plus the main thread.
TEST_ROLE(service_host) {
    panelmode::test::LogCapture::instance().mirrorTo(STDERR_FILENO);
    if (args.empty()) return 64;
    if (args.size() > 1 && args[1] == "wait") {
        std::string line;
        std::getline(std::cin, line);
    }
    sp<TestService> service = new TestService();
    status_t status = defaultServiceManager()->addService(String16(args[0].c_str()), service);
    if (status != NO_ERROR) {
        say("ADD FAILED " + std::to_string(status));
        return 1;
    }
    ProcessState::self()->startThreadPool();
    say("READY");
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

// command_host NAME pool|nopool: registers a TestService as NAME, starts the thread pool only
// with "pool", says READY and then takes commands on its input (the main thread never joins
// the pool):
//   start-pool       startThreadPool()
//   count            says "RECORDS <n>": the RECORD calls that have run
//   wait-records N   waits (bounded) for N RECORD calls, then says "RECORDS <n>"
//   held             waits (bounded) for a HOLD call to run, says "HELD" or "NOT HELD"
//   release          lets HOLD calls return
//   exit-releasing MS  calls exit(0) at once; another thread says "RELEASING" after MS
//                    milliseconds and lets HOLD calls return
TEST_ROLE(command_host) {
    panelmode::test::LogCapture::instance().mirrorTo(STDERR_FILENO);
    if (args.size() != 2 || (args[1] != "pool" && args[1] != "nopool")) return 64;
    sp<TestService> service = new TestService();
    status_t status = defaultServiceManager()->addService(String16(args[0].c_str()), service);
    if (status != NO_ERROR) {
        say("ADD FAILED " + std::to_string(status));
        return 1;
    }
    if (args[1] == "pool") ProcessState::self()->startThreadPool();
    say("READY");
    auto sayRecords = [&] { say("RECORDS " + std::to_string(service->records().size())); };
    return panelmode::test::commandLoop([&](const std::string& command) {
        if (command == "start-pool") {
            ProcessState::self()->startThreadPool();
        } else if (command == "count") {
            sayRecords();
        } else if (command.rfind("wait-records ", 0) == 0) {
            service->waitForRecords(std::stoul(command.substr(13)), panelmode::test::kWait);
            sayRecords();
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
    std::getline(std::cin, line);
    say("CALLED 2 " + std::to_string(service->getPid(&pid)));
    return 0;
}
