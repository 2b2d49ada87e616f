// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/ExitGate.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <log/log.h>

#include "runtime/ForkedChild.h"

namespace android::binder_internal {

namespace {

// How long exit() waits for the calls that are running when it begins.
constexpr std::chrono::seconds kExitWait(2);

// Calls running on binder threads, and whether the process is exiting. Both sequentially
// consistent: a call counts itself before it looks at the gate, and the exit handler closes
// the gate before it counts, so that no call can slip past both.
std::atomic<int> sRunning{0};
std::atomic<bool> sClosed{false};
// Calls of this thread inside enter()/leave(): a handler that calls exit() itself does not
// wait for its own call.
thread_local int tDepth = 0;

void closeAtExit() {
    // A forked child has no binder threads; the count is its parent's.
    if (isForkedChild()) return;
    sClosed.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (sRunning.load() > tDepth) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ALOGW("exiting with %d incoming calls still running", sRunning.load() - tDepth);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void ExitGate::arm() {
    static std::once_flag sArmed;
    std::call_once(sArmed, [] {
        if (atexit(closeAtExit) != 0) ALOGE("cannot register the binder exit handler");
    });
}

bool ExitGate::enter() {
    sRunning.fetch_add(1);
    if (sClosed.load()) {
        sRunning.fetch_sub(1);
        return false;
    }
    ++tDepth;
    return true;
}

void ExitGate::leave() {
    --tDepth;
    sRunning.fetch_sub(1);
}

}  // namespace android::binder_internal
