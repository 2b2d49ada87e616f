// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <sys/types.h>

#include <binder/IPCThreadState.h>

namespace android::binder_internal {

// Makes (pid, uid) the calling identity of this thread while an incoming call is dispatched,
// and restores the previous identity when destroyed.
class CallingIdentityScope {
public:
    CallingIdentityScope(pid_t pid, uid_t uid);
    ~CallingIdentityScope();
    CallingIdentityScope(const CallingIdentityScope&) = delete;
    CallingIdentityScope& operator=(const CallingIdentityScope&) = delete;

private:
    IPCThreadState* const mState;
    const pid_t mSavedPid;
    const uid_t mSavedUid;
};

}  // namespace android::binder_internal
