// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PlatformStandIn"

// What a libbinder built without the kernel driver (libbinder_sdk) leaves out and the library's
// sources still name: the process's service manager, the permission check, and the kernel
// driver's thread state. A device's libbinder has all of them; here they are the parts a
// process of the platform suite needs, with the platform's contracts:
// - defaultServiceManager() returns what setDefaultServiceManager() installed, which must come
//   first (the suite's programs install the stand-in in main());
// - checkCallingPermission() asks the "permission" service, as the platform's does, for the
//   identity that the platform's thread state reports on a thread that serves no kernel call
//   (this process's pid and uid);
// - IPCThreadState exists only for the kernel driver: reaching it here ends the process with a
//   message, so that a path that would ask an RPC caller for its credentials shows at once;
// - so does ProcessState, which the library asks only about a proxy of the kernel driver.

#include <binder/IPCThreadState.h>
#include <binder/IPermissionController.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

namespace android {

namespace {

std::mutex& serviceManagerLock() {
    static auto* lock = new std::mutex();  // never destroyed: binder threads may outlive exit
    return *lock;
}

sp<IServiceManager>& installedServiceManager() {
    static auto* installed = new sp<IServiceManager>();
    return *installed;
}

}  // namespace

IServiceManager::IServiceManager() {}
IServiceManager::~IServiceManager() {}

const String16& IServiceManager::getInterfaceDescriptor() const {
    static const auto* descriptor = new String16("android.os.IServiceManager");
    return *descriptor;
}

sp<IServiceManager> defaultServiceManager() {
    std::lock_guard<std::mutex> guard(serviceManagerLock());
    sp<IServiceManager>& installed = installedServiceManager();
    LOG_ALWAYS_FATAL_IF(installed == nullptr,
                        "defaultServiceManager() before setDefaultServiceManager(): a libbinder "
                        "without the kernel driver has no service manager of its own");
    return installed;
}

void setDefaultServiceManager(const sp<IServiceManager>& sm) {
    std::lock_guard<std::mutex> guard(serviceManagerLock());
    sp<IServiceManager>& installed = installedServiceManager();
    LOG_ALWAYS_FATAL_IF(installed != nullptr, "setDefaultServiceManager() called twice");
    installed = sm;
}

bool checkCallingPermission(const String16& permission) {
    return checkCallingPermission(permission, nullptr, nullptr);
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    const pid_t pid = getpid();
    const uid_t uid = getuid();
    if (outPid != nullptr) *outPid = pid;
    if (outUid != nullptr) *outUid = static_cast<int32_t>(uid);
    return checkPermission(permission, pid, uid);
}

bool checkPermission(const String16& permission, pid_t pid, uid_t uid, bool logPermissionFailure) {
    // The platform's waits for the controller without end; a suite's process waits as long as
    // waitForService() does and then refuses.
    sp<IBinder> binder = defaultServiceManager()->waitForService(String16("permission"));
    if (binder == nullptr) {
        ALOGE("no permission controller: %s refused to uid %d", String8(permission).c_str(),
              static_cast<int>(uid));
        return false;
    }
    const bool granted =
            interface_cast<IPermissionController>(binder)->checkPermission(permission, pid, uid);
    if (!granted && logPermissionFailure) {
        ALOGW("Permission failure: %s from uid=%d pid=%d", String8(permission).c_str(),
              static_cast<int>(uid), static_cast<int>(pid));
    }
    return granted;
}

// Reached only for a proxy of the kernel driver, which this libbinder cannot make.
sp<ProcessState> ProcessState::self() {
    LOG_ALWAYS_FATAL("ProcessState::self(): this libbinder was built without the kernel driver");
}

// Never made here; defined so that the class's vtable and type information are emitted, which
// UBSan's checks of a call on the class refer to.
ProcessState::~ProcessState() {}

bool ProcessState::isThreadPoolStarted() const {
    LOG_ALWAYS_FATAL("ProcessState::isThreadPoolStarted(): no kernel driver in this libbinder");
}

IPCThreadState* IPCThreadState::self() {
    LOG_ALWAYS_FATAL("IPCThreadState::self(): this libbinder was built without the kernel driver");
}

pid_t IPCThreadState::getCallingPid() const {
    LOG_ALWAYS_FATAL("IPCThreadState::getCallingPid(): no kernel driver in this libbinder");
}

uid_t IPCThreadState::getCallingUid() const {
    LOG_ALWAYS_FATAL("IPCThreadState::getCallingUid(): no kernel driver in this libbinder");
}

}  // namespace android
