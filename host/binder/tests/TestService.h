// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "ITestService.h"

namespace panelmode::test {

// The object the tests register. Besides answering, it records what it saw: the one-way RECORD
// calls in the order they ran, whether two of them ever ran at once, the last caller.
class TestService : public BnTestService {
public:
    android::status_t echo(int32_t value, const android::String16& text, int32_t* outValue,
                           android::String16* outText) override;
    android::status_t getPid(int32_t* outPid) override;
    // Writes "dump" and " <arg>" for each argument, then a newline, to `fd`. An argument
    // "fail=<status>" makes it return that status after writing.
    android::status_t dump(int fd, const android::Vector<android::String16>& args) override;

    // (sender, sequence) of every RECORD call, in execution order.
    std::vector<std::pair<int32_t, int32_t>> records() const;
    // Waits until `count` RECORD calls have run; false on timeout.
    bool waitForRecords(size_t count, std::chrono::milliseconds timeout) const;
    // True when a RECORD call started while another was running.
    bool recordsOverlapped() const { return mOverlapped; }

    // Waits until a HOLD call is running; false on timeout.
    bool waitForHold(std::chrono::milliseconds timeout) const;
    // Lets every HOLD call, running or to come, return.
    void releaseHolds();

    // The calling identity seen by the last call other than RECORD.
    std::pair<pid_t, uid_t> lastCaller() const;

protected:
    android::status_t onTestTransact(uint32_t code, const android::Parcel& data,
                                     android::Parcel* reply) override;

private:
    void noteCaller();

    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
    std::vector<std::pair<int32_t, int32_t>> mRecords;  // guarded by mLock
    pid_t mLastPid = 0;                                 // guarded by mLock
    uid_t mLastUid = 0;                                 // guarded by mLock
    bool mHolding = false;                              // guarded by mLock
    bool mReleased = false;                             // guarded by mLock
    std::atomic<int> mRecordsRunning{0};
    std::atomic<bool> mOverlapped{false};
};

}  // namespace panelmode::test
