// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "ForkGuard.h"

#include <pthread.h>
#include <string.h>

#include <atomic>

#include <log/log.h>

namespace panelmode::client {

namespace {

// Each is only ever set, never cleared, and nothing else is published through them, so they are
// read relaxed. The child handler runs in the child's only thread, right after the fork.
std::atomic<bool> sUsesBinder{false};   // this process, or the one it was forked from, used binder
std::atomic<bool> sForkedChild{false};  // forked from a process that had used binder
std::atomic<bool> sDropLogged{false};

void onForkInChild() {
    if (sUsesBinder.load(std::memory_order_relaxed)) {
        sForkedChild.store(true, std::memory_order_relaxed);
    }
}

// Registered when the library is loaded rather than on first use, so that no fork can slip
// between the first use of binder and the registration (and no once-flag is ever left held in a
// child). Handlers registered by a library that is unloaded go with it.
int registerForkHandler() {
    const int rc = pthread_atfork(nullptr, nullptr, &onForkInChild);
    if (rc != 0) {
        ALOGE("cannot watch for fork (%s): a forked child of this process may hang or abort in "
              "the library",
              strerror(rc));
    }
    return rc;
}

[[maybe_unused]] const int sForkHandlerRegistered = registerForkHandler();

}  // namespace

bool forkedFromBinderUser() {
    if (sForkedChild.load(std::memory_order_relaxed)) return true;
    // Read first: every report would otherwise write the same shared cache line.
    if (!sUsesBinder.load(std::memory_order_relaxed)) {
        // Sequentially consistent, once per process: the mark is seen by a fork on another
        // thread before this thread goes on to use binder.
        sUsesBinder.store(true);
    }
    return false;
}

void logDroppedInChild(const char* what) {
    if (sDropLogged.exchange(true, std::memory_order_relaxed)) return;
    ALOGW("%s dropped: this process was forked from one that used binder, which a forked child "
          "cannot use; the library drops its reports",
          what);
}

}  // namespace panelmode::client
