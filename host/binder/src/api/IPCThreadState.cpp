// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/IPCThreadState.h>

#include <unistd.h>

#include "api/CallingIdentityScope.h"
#include "server/ThreadPool.h"

namespace android {

// Keeps a calling pid and uid for each thread, which start as the process's own.
// CallingIdentityScope swaps in another identity and puts the old one back when it ends;
// clearCallingIdentity() and restoreCallingIdentity() do the same by hand, through a token.
// Process and thread pool requests are passed on.
IPCThreadState* IPCThreadState::self() {
    // One per thread, destroyed when the thread ends.
    static thread_local IPCThreadState sState;
    return &sState;
}

// A thread's state belongs to the process's: made with it, as on the platform (so that its first
// use on a thread of a forked child is refused there).
IPCThreadState::IPCThreadState() : mCallingPid(getpid()), mCallingUid(getuid()) {
    ProcessState::self();
}

IPCThreadState::~IPCThreadState() = default;

sp<ProcessState> IPCThreadState::process() {
    return ProcessState::self();
}

pid_t IPCThreadState::getCallingPid() const {
    return mCallingPid;
}

uid_t IPCThreadState::getCallingUid() const {
    return mCallingUid;
}

int64_t IPCThreadState::clearCallingIdentity() {
    // The uid fills the high 32 bits and the pid the low 32: uid 1000 and pid 42 give
    // 0x000003e80000002a. The pid is cast to unsigned first, so that a negative one cannot
    // sign-extend over the uid.
    const uint64_t token =
            (static_cast<uint64_t>(mCallingUid) << 32) | static_cast<uint32_t>(mCallingPid);
    mCallingPid = getpid();
    mCallingUid = getuid();
    return static_cast<int64_t>(token);
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    mCallingUid = static_cast<uid_t>(static_cast<uint64_t>(token) >> 32);
    mCallingPid = static_cast<pid_t>(static_cast<uint32_t>(token & 0xffffffff));
}

void IPCThreadState::flushCommands() {}

void IPCThreadState::joinThreadPool(bool isMain) {
    binder_internal::ThreadPool::instance().join(isMain);
}

}  // namespace android

namespace android::binder_internal {

CallingIdentityScope::CallingIdentityScope(pid_t pid, uid_t uid)
    : mState(IPCThreadState::self()),
      mSavedPid(mState->mCallingPid),
      mSavedUid(mState->mCallingUid) {
    mState->mCallingPid = pid;
    mState->mCallingUid = uid;
}

// Puts back the saved pair even if code inside the scope cleared the identity and did not restore
// it.
CallingIdentityScope::~CallingIdentityScope() {
    mState->mCallingPid = mSavedPid;
    mState->mCallingUid = mSavedUid;
}

}  // namespace android::binder_internal
