// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/IServiceManager.h>

#include <unistd.h>

#include <mutex>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <utils/String8.h>

#include "runtime/Mutex.h"
#include "servicemanager/HostServiceManager.h"

namespace android {

namespace {

// The process's service manager. Set once, by the first defaultServiceManager() or by
// setDefaultServiceManager(), and never released afterwards.
binder_internal::Mutex sManagerLock;
IServiceManager* sManager GUARDED_BY(sManagerLock) = nullptr;  // holds one strong reference

}  // namespace

IServiceManager::~IServiceManager() = default;

sp<IServiceManager> defaultServiceManager() {
    binder_internal::LockGuard guard(sManagerLock);
    if (sManager == nullptr) {
        // As on the platform, the first use of the service manager makes the process's
        // binder state (and so marks the process as a user of the layer).
        ProcessState::self();
        sManager = new binder_internal::HostServiceManager();
        sManager->incStrong(sManager);
    }
    return sManager;
}

void setDefaultServiceManager(const sp<IServiceManager>& sm) {
    binder_internal::LockGuard guard(sManagerLock);
    // As on the platform: only before the first use, so that no caller ever sees two managers.
    LOG_ALWAYS_FATAL_IF(sManager != nullptr,
                        "setDefaultServiceManager() called after defaultServiceManager()");
    LOG_ALWAYS_FATAL_IF(sm == nullptr, "setDefaultServiceManager() with a null manager");
    sManager = sm.get();
    sManager->incStrong(sManager);
}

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
