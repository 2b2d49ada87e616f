// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/StrongPointer.h>

#include "ChildProcess.h"
#include "ProcessCounts.h"

namespace panelmode::test {

using namespace std::chrono_literals;

// Bound for waits on another process: generous, so that slow sanitizer builds never hit it.
inline constexpr std::chrono::milliseconds kWait = 20s;

// Starts this test program as a "service_host" process serving a TestService under `name`, and
// waits until it has registered; null (with a test failure) when it does not.
std::unique_ptr<panelmode::test::ChildProcess> startServiceHost(const std::string& name);

// Stops `child` with SIGSTOP and waits (bounded) until it is stopped, so that nothing of it runs
// until SIGCONT; false when it does not stop.
bool stopProcess(panelmode::test::ChildProcess& child);

// Kills `child` with SIGKILL and waits for its end.
void killAndReap(panelmode::test::ChildProcess& child);

// A request parcel for ITestService: the token, then the given int32 values.
void writeRequest(android::Parcel* data, std::initializer_list<int32_t> values = {});

// checkService() of `name`.
android::sp<android::IBinder> lookUp(const std::string& name);

}  // namespace panelmode::test
