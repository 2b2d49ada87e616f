// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/Binder.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <log/log.h>

#include "api/StatusText.h"

namespace android {

// Supplies the default behaviour of binder objects and the local side of a call. The base class
// answers null to each question about what kind of binder it is, and BBinder overrides
// localBinder() to name itself. A call enters at transact(), which rewinds the parcels and hands
// all codes but the ping to onTransact(); a subclass overrides that and passes on the codes it
// does not handle, so that interface and dump requests still work.
IBinder::IBinder() = default;

IBinder::~IBinder() = default;

sp<IInterface> IBinder::queryLocalInterface(const String16& /*descriptor*/) {
    return nullptr;
}

BBinder* IBinder::localBinder() {
    return nullptr;
}

BpBinder* IBinder::remoteBinder() {
    return nullptr;
}

BBinder::BBinder() = default;

BBinder::~BBinder() = default;

const String16& BBinder::getInterfaceDescriptor() const {
    static const String16* const sEmpty = new String16();  // never destroyed
    return *sEmpty;
}

bool BBinder::isBinderAlive() const {
    return true;
}

status_t BBinder::pingBinder() {
    return NO_ERROR;
}

status_t BBinder::dump(int /*fd*/, const Vector<String16>& /*args*/) {
    return NO_ERROR;
}

// Rewinding `data` lets a parcel that was just written be read from its start, and rewinding
// `reply`, also after a failure, does the same for the caller. A ping is answered before
// onTransact(), so an override of that cannot change it.
status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    data.setDataPosition(0);
    status_t status =
            code == PING_TRANSACTION ? pingBinder() : onTransact(code, data, reply, flags);
    if (reply != nullptr) reply->setDataPosition(0);
    return status;
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                              uint32_t /*flags*/) {
    // A local object lives in this process, so there is no remote death to report.
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                uint32_t /*flags*/, wp<DeathRecipient>* /*outRecipient*/) {
    return INVALID_OPERATION;
}

BBinder* BBinder::localBinder() {
    return this;
}

status_t BBinder::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t /*flags*/) {
    switch (code) {
        case PING_TRANSACTION:
            return NO_ERROR;
        case INTERFACE_TRANSACTION:
            // Without a reply parcel the descriptor has nowhere to go, and the request still
            // succeeds.
            return reply != nullptr ? reply->writeString16(getInterfaceDescriptor()) : NO_ERROR;
        case DUMP_TRANSACTION: {
            // The descriptor to write to, an int32 count and that many String16 arguments.
            const int fd = data.readFileDescriptor();
            // A negative value is already a status, so it is returned unchanged.
            if (fd < 0) {
                ALOGE("dump transaction without a file descriptor");
                return fd;
            }
            int32_t count = 0;
            status_t status = data.readInt32(&count);
            // Each argument takes 8 bytes at least (a length and a NUL unit, padded).
            if (status == NO_ERROR &&
                (count < 0 || static_cast<size_t>(count) > data.dataAvail() / 8)) {
                status = BAD_VALUE;
            }
            Vector<String16> args;
            for (int32_t i = 0; status == NO_ERROR && i < count; ++i) {
                String16 arg;
                status = data.readString16(&arg);
                if (status == NO_ERROR) args.add(arg);
            }
            if (status != NO_ERROR) {
                ALOGE("malformed dump transaction: %s",
                      binder_internal::statusText(status).c_str());
                return status;
            }
            // `data` still owns the descriptor, so a dump() that needs it after returning must
            // duplicate it.
            return dump(fd, args);
        }
        default:
            return UNKNOWN_TRANSACTION;
    }
}

BpRefBase::BpRefBase(const sp<IBinder>& o) : mRemote(o) {}

BpRefBase::~BpRefBase() = default;

}  // namespace android
