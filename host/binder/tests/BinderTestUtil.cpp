// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include "BinderTestUtil.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "ITestService.h"

namespace panelmode::test {

// Supports the binder tests with a service in a child process: start it, wait until it is ready,
// look it up, send it requests, kill it. A child that never prints READY is dropped with its
// output in the failure message, so a caller that gets null needs only to stop.
std::unique_ptr<panelmode::test::ChildProcess> startServiceHost(const std::string& name) {
    auto child = panelmode::test::ChildProcess::startRole("service_host", {name});
    if (child == nullptr) {
        ADD_FAILURE() << "cannot start a service_host for " << name;
        return nullptr;
    }
    if (!child->waitForOutput("READY\n", kWait)) {
        ADD_FAILURE() << "service_host for " << name << " did not register; output:\n"
                      << child->output();
        return nullptr;
    }
    return child;
}

namespace {

// Whether process `pid` is stopped (by a signal), as its /proc entry says.
bool isStopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');  // the state follows the command's name
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

}  // namespace

bool stopProcess(panelmode::test::ChildProcess& child) {
    if (!child.kill(SIGSTOP)) return false;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!isStopped(child.pid())) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

void killAndReap(panelmode::test::ChildProcess& child) {
    // A failed ASSERT leaves only this function, so the calling test goes on.
    ASSERT_TRUE(child.kill(SIGKILL));
    // Death by a signal is expected as the negated signal number: SIGKILL is 9, so -9.
    ASSERT_EQ(child.waitExitCode(kWait), -SIGKILL);
}

void writeRequest(android::Parcel* data, std::initializer_list<int32_t> values) {
    data->writeInterfaceToken(ITestService::descriptor);
    for (int32_t value : values) data->writeInt32(value);
}

android::sp<android::IBinder> lookUp(const std::string& name) {
    return android::defaultServiceManager()->checkService(android::String16(name.c_str()));
}

}  // namespace panelmode::test
