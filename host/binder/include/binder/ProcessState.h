// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <atomic>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {

// The process's binder state: its thread pool. Never destroyed.
class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();

    // Starts the pool's first thread; later threads are started when calls wait and every
    // binder thread is busy, up to the maximum. Calling it again does nothing.
    void startThreadPool();
    // Whether startThreadPool() was called, as on the platform: a thread that only joins the
    // pool (IPCThreadState::joinThreadPool()) does not make it true. Never false again once
    // true.
    bool isThreadPoolStarted() const;
    // The number of threads the pool may start on demand, besides the first one and the
    // threads that join it.
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);

private:
    ProcessState();
    ~ProcessState() override;
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    std::atomic<bool> mThreadPoolStarted{false};
};

}  // namespace android
