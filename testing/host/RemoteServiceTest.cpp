// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "RemoteServiceTest.h"

#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "LogCapture.h"

namespace panelmode::test {

// The set-up runs as a chain in which each failed step ends SetUp() before the next: clear the
// captured log, start the role process, wait for its READY line, then look the service up.
RemoteServiceTest::RemoteServiceTest(std::string role, std::vector<std::string> args,
                                     std::string name, std::chrono::milliseconds timeout)
    : mRole(std::move(role)), mArgs(std::move(args)), mName(std::move(name)), mTimeout(timeout) {}

void RemoteServiceTest::SetUp() {
    LogCapture::instance().clear();
    mHost = ChildProcess::startRole(mRole, mArgs);
    ASSERT_NE(mHost, nullptr) << "cannot start a " << mRole << " for " << mName;
    ASSERT_TRUE(mHost->waitForOutput("READY\n", mTimeout))
            << mRole << " for " << mName << " did not register; output:\n"
            << mHost->output();
    // One lookup without waiting is enough, because the wait above has already seen the line that
    // follows the registration.
    mBinder = android::defaultServiceManager()->checkService(android::String16(mName.c_str()));
    ASSERT_NE(mBinder, nullptr) << "no service " << mName << " after " << mRole << " said READY";
}

}  // namespace panelmode::test
