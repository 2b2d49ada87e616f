// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

namespace panelmode {

// The name under which the host registers its service, and under which clients look it up.
// Builds of the library for the device's test suites and fuzzers define PANELMODE_SERVICE_NAME
// to a name of their own, so that they never replace the live host's registration; every other
// build keeps "panel_native".
#ifndef PANELMODE_SERVICE_NAME
#define PANELMODE_SERVICE_NAME "panel_native"
#endif
inline constexpr char kPanelServiceName[] = PANELMODE_SERVICE_NAME;

// Kinds of video-state report: the first argument of IPanelService::setValue(), on the wire the
// first int32 of SET_VALUE, and of the host's PanelMode::msgHandler().
enum notify_msg_type : int32_t {
    MSG_VIEW_VIDEO_STATE = 0,     // surface-view video
    MSG_TEXTURE_VIDEO_STATE = 1,  // surface-texture video
    MSG_SF_SINGLE_LAYER = 2,      // the compositor composes a single layer
};

// The binder interface between the processes that report video state and the host. Its one
// call travels as the one-way transaction SET_VALUE: the interface token, then `kind` and
// `state` as two int32.
class IPanelService : public android::IInterface {
public:
    enum {
        SET_VALUE = android::IBinder::FIRST_CALL_TRANSACTION,
    };

    // "android.display.IPanelModeService"
    static const android::String16 descriptor;

    // Null for a null binder; the object itself when `binder` is a local object of this
    // interface (calls are then direct); otherwise a new proxy.
    static android::sp<IPanelService> asInterface(const android::sp<android::IBinder>& binder);

    virtual const android::String16& getInterfaceDescriptor() const;

    // Reports `state` (0 off, anything else on) for the source `kind`. Returns nothing: a
    // proxy sends the call one-way and does not wait.
    virtual void setValue(int kind, int state) = 0;

protected:
    IPanelService() = default;
    ~IPanelService() override = default;
};

// The host side: turns a SET_VALUE transaction back into a setValue() call.
class BnPanelService : public android::BnInterface<IPanelService> {
public:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags = 0) override;
};

// The client side: sends setValue() as a one-way SET_VALUE transaction.
class BpPanelService : public android::BpInterface<IPanelService> {
public:
    explicit BpPanelService(const android::sp<android::IBinder>& remote);

    void setValue(int kind, int state) override;

    // setValue() that says what the transport did: NO_ERROR once the call was handed over,
    // else the transport's status (DEAD_OBJECT, FAILED_TRANSACTION for a full buffer, ...).
    // `extraFlags` go with FLAG_ONEWAY.
    android::status_t sendValue(int kind, int state, uint32_t extraFlags = 0);
};

}  // namespace panelmode
