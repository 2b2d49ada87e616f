// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/ProcessState.h>

#include <log/log.h>

#include "runtime/ForkedChild.h"
#include "server/ThreadPool.h"

namespace android {

sp<ProcessState> ProcessState::self() {
    // Never destroyed: the reference taken here is never dropped, so that pool threads may
    // still run while the process exits.
    static ProcessState* const sInstance = [] {
        // Before the object exists, so that a fork on another thread that sees the object
        // also marks its child.
        binder_internal::markLayerUsed();
        auto* state = new ProcessState();
        state->incStrong(state);
        return state;
    }();
    // As the platform's libbinder: a forked child of a process that used binder must not use
    // it (its threads are gone, its locks may be held for good); start such processes with
    // fork+exec.
    LOG_ALWAYS_FATAL_IF(binder_internal::isForkedChild(),
                        "libbinder ProcessState can not be used after fork");
    return sInstance;
}

ProcessState::ProcessState() = default;

ProcessState::~ProcessState() = default;

void ProcessState::startThreadPool() {
    binder_internal::ThreadPool::instance().start();
    mThreadPoolStarted.store(true);
}

bool ProcessState::isThreadPoolStarted() const {
    return mThreadPoolStarted.load();
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    return binder_internal::ThreadPool::instance().setMaxThreads(maxThreads);
}

}  // namespace android
