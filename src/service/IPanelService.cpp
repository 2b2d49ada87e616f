// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include <panelmode/IPanelService.h>

#include <stdio.h>

#include <binder/IPCThreadState.h>
#include <log/log.h>

#include "ParcelFeatures.h"

namespace panelmode {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;

const String16 IPanelService::descriptor("android.display.IPanelModeService");

namespace {

// Who sent the transaction that `data` holds, for a log line: "pid N" where the transport gives
// the caller's credentials (the kernel driver, the host binder layer), "an RPC session" where it
// gives none, so that the host neither asks for credentials that are not there nor logs its own
// pid as the caller's.
const char* describeCaller(const Parcel& data, char* buffer, size_t size) {
    if (parcel_features::cameOverRpc(data)) return "an RPC session";
    const android::IPCThreadState* caller = android::IPCThreadState::self();
    snprintf(buffer, size, "pid %d uid %u", caller->getCallingPid(),
             static_cast<unsigned>(caller->getCallingUid()));
    return buffer;
}

}  // namespace

sp<IPanelService> IPanelService::asInterface(const sp<IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    sp<android::IInterface> local = binder->queryLocalInterface(descriptor);
    if (local != nullptr) return static_cast<IPanelService*>(local.get());
    return new BpPanelService(binder);
}

const String16& IPanelService::getInterfaceDescriptor() const {
    return descriptor;
}

BpPanelService::BpPanelService(const sp<IBinder>& remote)
    : android::BpInterface<IPanelService>(remote) {}

void BpPanelService::setValue(int kind, int state) {
    // One-way: no reply comes, and the status says only whether the call was handed over. A
    // dead host shows up through the connection's death notification.
    sendValue(kind, state);
}

status_t BpPanelService::sendValue(int kind, int state, uint32_t extraFlags) {
    Parcel data;
    parcel_features::markForBinder(data, remote());
    data.writeInterfaceToken(descriptor);
    data.writeInt32(kind);
    data.writeInt32(state);
    return remote()->transact(SET_VALUE, data, nullptr, IBinder::FLAG_ONEWAY | extraFlags);
}

status_t BnPanelService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags) {
    if (code != SET_VALUE) return BBinder::onTransact(code, data, reply, flags);

    char caller[32];
    if (!data.checkInterface(this)) {
        ALOGE("%s: SET_VALUE with a foreign interface token from %s refused", __func__,
              describeCaller(data, caller, sizeof(caller)));
        return android::PERMISSION_DENIED;
    }
    int32_t kind = 0;
    int32_t state = 0;
    if (data.readInt32(&kind) != android::NO_ERROR || data.readInt32(&state) != android::NO_ERROR) {
        ALOGE("%s: truncated SET_VALUE transaction (%zu bytes) from %s refused", __func__,
              data.dataSize(), describeCaller(data, caller, sizeof(caller)));
        return android::BAD_VALUE;
    }
    setValue(kind, state);
    return android::NO_ERROR;
}

}  // namespace panelmode
