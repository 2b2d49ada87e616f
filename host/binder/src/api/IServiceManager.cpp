// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/IServiceManager.h>

#include <mutex>

#include <log/log.h>

#include "servicemanager/HostServiceManager.h"

namespace android {

namespace {

// The process's service manager. Set once, by the first defaultServiceManager() or by
// setDefaultServiceManager(), and never released afterwards.
std::mutex sManagerLock;
IServiceManager* sManager = nullptr;  // guarded by sManagerLock; holds one strong reference

}  // namespace

IServiceManager::~IServiceManager() = default;

sp<IServiceManager> defaultServiceManager() {
    std::lock_guard<std::mutex> guard(sManagerLock);
    if (sManager == nullptr) {
        sManager = new binder_internal::HostServiceManager();
        sManager->incStrong(sManager);
    }
    return sManager;
}

void setDefaultServiceManager(const sp<IServiceManager>& sm) {
    std::lock_guard<std::mutex> guard(sManagerLock);
    // As on the platform: only before the first use, so that no caller ever sees two managers.
    LOG_ALWAYS_FATAL_IF(sManager != nullptr,
                        "setDefaultServiceManager() called after defaultServiceManager()");
    LOG_ALWAYS_FATAL_IF(sm == nullptr, "setDefaultServiceManager() with a null manager");
    sManager = sm.get();
    sManager->incStrong(sManager);
}

}  // namespace android
