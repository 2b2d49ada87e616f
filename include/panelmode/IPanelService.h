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

#include <panelmode/PanelKinds.h>

namespace panelmode {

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
