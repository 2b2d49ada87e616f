// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PlatformStandIn"

#include "SelfUidPermissionController.h"

#include <unistd.h>

namespace panelmode::test {

SelfUidPermissionController::SelfUidPermissionController() : mUid(getuid()) {}

bool SelfUidPermissionController::checkPermission(const android::String16& /*permission*/,
                                                  int32_t /*pid*/, int32_t uid) {
    return static_cast<uid_t>(uid) == mUid;
}

int32_t SelfUidPermissionController::noteOp(const android::String16& /*op*/, int32_t /*uid*/,
                                            const android::String16& /*packageName*/) {
    return 2;  // AppOpsManager.MODE_ERRORED: no app ops here
}

void SelfUidPermissionController::getPackagesForUid(const uid_t /*uid*/,
                                                    android::Vector<android::String16>& packages) {
    packages.clear();
}

bool SelfUidPermissionController::isRuntimePermission(const android::String16& /*permission*/) {
    return false;
}

int SelfUidPermissionController::getPackageUid(const android::String16& /*package*/,
                                               int /*flags*/) {
    return -1;
}

}  // namespace panelmode::test
