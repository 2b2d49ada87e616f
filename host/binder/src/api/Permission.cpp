// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <unistd.h>

#include <log/log.h>
#include <utils/String8.h>

namespace android {

bool checkCallingPermission(const String16& permission) {
    return checkCallingPermission(permission, nullptr, nullptr);
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    const IPCThreadState* state = IPCThreadState::self();
    const pid_t pid = state->getCallingPid();
    const uid_t uid = state->getCallingUid();
    if (outPid != nullptr) *outPid = pid;
    if (outUid != nullptr) *outUid = static_cast<int32_t>(uid);
    return checkPermission(permission, pid, uid);
}

bool checkPermission(const String16& permission, pid_t pid, uid_t uid, bool logPermissionFailure) {
    // No permission controller on a host: the process's own user and root hold every
    // permission, as the service directory (the user's own) already lets only them in.
    if (uid == getuid() || uid == 0) return true;
    if (logPermissionFailure) {
        ALOGW("Permission failure: %s from uid=%u pid=%d", String8(permission).string(),
              static_cast<unsigned>(uid), pid);
    }
    return false;
}

}  // namespace android
