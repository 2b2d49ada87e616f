// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/ForkedChild.h"

#include <pthread.h>
#include <string.h>

#include <atomic>

#include <log/log.h>

namespace android::binder_internal {

namespace {

// Only ever set. The child handler runs on the child's only thread, right after the fork.
std::atomic<bool> sUsed{false};
std::atomic<bool> sForkedChild{false};

void onForkInChild() {
    if (sUsed.load()) sForkedChild.store(true);
}

// At load rather than at first use, so that no fork slips between the two.
int registerForkHandler() {
    const int rc = pthread_atfork(nullptr, nullptr, &onForkInChild);
    if (rc != 0) {
        ALOGE("pthread_atfork error %s: a forked child of this process is not refused the layer",
              strerror(rc));
    }
    return rc;
}

[[maybe_unused]] const int sForkHandlerRegistered = registerForkHandler();

}  // namespace

void markLayerUsed() {
    sUsed.store(true);
}

bool isForkedChild() {
    return sForkedChild.load(std::memory_order_relaxed);
}

}  // namespace android::binder_internal
