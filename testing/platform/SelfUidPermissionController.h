// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <sys/types.h>

#include <binder/IPermissionController.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace panelmode::test {

// The "permission" service of the platform suite's processes: every permission is granted to
// callers of this process's uid and refused to every other uid. It knows no packages and no
// app ops.
class SelfUidPermissionController : public android::BnPermissionController {
public:
    SelfUidPermissionController();

    bool checkPermission(const android::String16& permission, int32_t pid, int32_t uid) override;
    int32_t noteOp(const android::String16& op, int32_t uid,
                   const android::String16& packageName) override;
    void getPackagesForUid(const uid_t uid, android::Vector<android::String16>& packages) override;
    bool isRuntimePermission(const android::String16& permission) override;
    int getPackageUid(const android::String16& package, int flags) override;

private:
    const uid_t mUid;
};

}  // namespace panelmode::test
