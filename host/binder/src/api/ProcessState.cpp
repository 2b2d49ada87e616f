// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/ProcessState.h>

#include "server/ThreadPool.h"

namespace android {

sp<ProcessState> ProcessState::self() {
    // Never destroyed: the reference taken here is never dropped, so that pool threads may
    // still run while the process exits.
    static ProcessState* const sInstance = [] {
        auto* state = new ProcessState();
        state->incStrong(state);
        return state;
    }();
    return sInstance;
}

ProcessState::ProcessState() = default;

ProcessState::~ProcessState() = default;

void ProcessState::startThreadPool() {
    binder_internal::ThreadPool::instance().start();
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    return binder_internal::ThreadPool::instance().setMaxThreads(maxThreads);
}

}  // namespace android
