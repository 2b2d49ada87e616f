// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <binder/IBinder.h>

namespace panelmode::test {

// A death recipient that counts the deaths it is told of, for a test to wait on.
class DeathLatch : public android::IBinder::DeathRecipient {
public:
    void binderDied(const android::wp<android::IBinder>& /*who*/) override {
        std::lock_guard<std::mutex> guard(mLock);
        ++mCount;
        mDied.notify_all();
    }
    // Whether a death came within `timeout`.
    bool waitForDeath(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mDied.wait_for(lock, timeout, [this] { return mCount > 0; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(mLock);
        return mCount;
    }

private:
    std::mutex mLock;
    std::condition_variable mDied;
    int mCount = 0;  // guarded by mLock
};

}  // namespace panelmode::test
