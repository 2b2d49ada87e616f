// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include "ITestService.h"

namespace panelmode::test {

using android::IBinder;
using android::IInterface;
using android::NO_ERROR;
using android::Parcel;
using android::PERMISSION_DENIED;
using android::sp;
using android::status_t;
using android::String16;

// Carries the test interface across binder. The proxy writes the interface token and the
// arguments; onTransact() checks the token, reads the arguments in the same order, calls the
// implementation and writes the results, which the proxy reads back. Both sides must therefore
// change together.
const String16 ITestService::descriptor("binder.test.ITestService");

sp<ITestService> ITestService::asInterface(const sp<IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    sp<IInterface> local = binder->queryLocalInterface(descriptor);
    // An object in this process is returned as it is, so its calls use no parcel. The cast relies
    // on the descriptor having matched.
    if (local != nullptr) return static_cast<ITestService*>(local.get());
    return new BpTestService(binder);
}

const String16& ITestService::getInterfaceDescriptor() const {
    return descriptor;
}

status_t BnTestService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) {
    // Codes outside the call range, such as ping and dump, go to the base class before the token
    // check, since they carry no token.
    if (code < IBinder::FIRST_CALL_TRANSACTION || code > IBinder::LAST_CALL_TRANSACTION) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    if (!data.checkInterface(this)) return PERMISSION_DENIED;
    switch (code) {
        case ECHO: {
            int32_t value = 0;
            String16 text;
            status_t status = data.readInt32(&value);
            // Reads stop at the first error, so echo() never sees half-read arguments.
            if (status == NO_ERROR) status = data.readString16(&text);
            if (status != NO_ERROR) return status;
            int32_t outValue = 0;
            String16 outText;
            status = echo(value, text, &outValue, &outText);
            // An error from the implementation becomes the transaction's result, and nothing is
            // written to the reply.
            if (status != NO_ERROR) return status;
            reply->writeInt32(outValue);
            return reply->writeString16(outText);
        }
        case GET_PID: {
            int32_t pid = 0;
            status_t status = getPid(&pid);
            return status == NO_ERROR ? reply->writeInt32(pid) : status;
        }
        default:
            // Other test codes continue here with the token already checked and consumed.
            return onTestTransact(code, data, reply);
    }
}

BpTestService::BpTestService(const sp<IBinder>& remote) : BpInterface<ITestService>(remote) {}

status_t BpTestService::echo(int32_t value, const String16& text, int32_t* outValue,
                             String16* outText) {
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(descriptor);
    data.writeInt32(value);
    data.writeString16(text);
    status_t status = remote()->transact(ECHO, data, &reply);
    if (status == NO_ERROR) status = reply.readInt32(outValue);
    // If this read fails, outValue has already been set, so callers must go by the status.
    if (status == NO_ERROR) status = reply.readString16(outText);
    return status;
}

status_t BpTestService::getPid(int32_t* outPid) {
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(descriptor);
    status_t status = remote()->transact(GET_PID, data, &reply);
    return status == NO_ERROR ? reply.readInt32(outPid) : status;
}

}  // namespace panelmode::test
