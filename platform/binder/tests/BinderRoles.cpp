#define LOG_TAG "BinderTest"

// The processes the multi-process tests start: this test program again, in a role.

#include <stdio.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "BinderTestUtil.h"
#include "ITestService.h"
#include "LogCapture.h"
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
using binder_test::ITestService;
using binder_test::TestService;

namespace {

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

}  // namespace

// service_host NAME [wait]: registers a TestService as NAME (after a line on its input with
// "wait"), says READY, and serves on a started pool plus the main thread.
TEST_ROLE(service_host) {
    panelmode::testing::LogCapture::instance().mirrorTo(STDERR_FILENO);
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

// oneway_sender NAME SENDER COUNT: sends COUNT one-way RECORD(SENDER, 0..COUNT-1) calls.
TEST_ROLE(oneway_sender) {
    if (args.size() != 3) return 64;
    sp<IBinder> binder = binder_test::lookUp(args[0]);
    if (binder == nullptr) {
        say("NO SERVICE");
        return 1;
    }
    const int32_t sender = std::stoi(args[1]);
    const int32_t count = std::stoi(args[2]);
    for (int32_t i = 0; i < count; ++i) {
        Parcel data;
        binder_test::writeRequest(&data, {sender, i});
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
    panelmode::testing::LogCapture::instance().mirrorTo(STDERR_FILENO);
    if (args.size() != 1) return 64;
    sp<ITestService> service = ITestService::asInterface(binder_test::lookUp(args[0]));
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
