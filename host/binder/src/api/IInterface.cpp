// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/IInterface.h>

#include <log/log.h>
#include <utils/String8.h>

namespace android {

// Gives interface objects their constructor and destructor, turns an interface pointer into its
// binder through onAsBinder(), and logs a setDefaultImpl() that was refused.
IInterface::IInterface() = default;

IInterface::~IInterface() = default;

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    // The cast is needed to call onAsBinder() through a non-const pointer; a null interface has
    // already returned a null binder.
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    if (iface == nullptr) return nullptr;
    return iface->onAsBinder();
}

}  // namespace android

namespace android::binder_internal {

void logDefaultImplRefused(const String16& descriptor, const char* reason) {
    ALOGE("setDefaultImpl() of '%s' refused: %s", String8(descriptor).string(), reason);
}

}  // namespace android::binder_internal
