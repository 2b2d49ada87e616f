// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "api/CallingIdentityScope.h"

namespace android::binder_internal {

// Sets the calling pid and uid of the current thread for the lifetime of a scope, then puts back
// the previous ones.
CallingIdentityScope::CallingIdentityScope(pid_t pid, uid_t uid)
    : mState(IPCThreadState::self()),
      mSavedPid(mState->mCallingPid),
      mSavedUid(mState->mCallingUid) {
    mState->mCallingPid = pid;
    mState->mCallingUid = uid;
}

// Nested scopes must end innermost first, or a stale caller is restored.
CallingIdentityScope::~CallingIdentityScope() {
    mState->mCallingPid = mSavedPid;
    mState->mCallingUid = mSavedUid;
}

}  // namespace android::binder_internal
