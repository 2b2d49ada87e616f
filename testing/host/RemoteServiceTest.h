// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <utils/StrongPointer.h>

#include "ChildProcess.h"
#include "TempDir.h"

namespace panelmode::test {

// A test against a service that another process serves, in a service directory of the test's
// own, with the log lines of this process captured from the start. SetUp() starts this program
// again in `role` with `args`, waits up to `timeout` for it to say "READY" (once it has
// registered the service) and looks `name` up: mHost is the process, mBinder the proxy. When any
// of it fails, the test fails saying why and what the role printed.
class RemoteServiceTest : public ::testing::Test {
protected:
    RemoteServiceTest(std::string role, std::vector<std::string> args, std::string name,
                      std::chrono::milliseconds timeout);

    void SetUp() override;

    ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
    android::sp<android::IBinder> mBinder;

private:
    const std::string mRole;
    const std::vector<std::string> mArgs;
    const std::string mName;
    const std::chrono::milliseconds mTimeout;
};

}  // namespace panelmode::test
