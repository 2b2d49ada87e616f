// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>
#include <utils/Vector.h>

namespace android {

// A binder object implemented in this process. Subclasses implement onTransact().
class BBinder : public IBinder {
public:
    BBinder();

    // The empty string; interfaces (BnInterface) return their descriptor.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    // Writes nothing: NO_ERROR. Objects override it to describe their state.
    status_t dump(int fd, const Vector<String16>& args) override;

    // Rewinds `data`, answers PING_TRANSACTION itself and passes every other code to
    // onTransact(); rewinds `reply` afterwards.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) final;

    // A local object never dies while its own process runs: INVALID_OPERATION.
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) final;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) final;

    BBinder* localBinder() override;

protected:
    ~BBinder() override;

    // Default handling: PING_TRANSACTION answers NO_ERROR, INTERFACE_TRANSACTION writes
    // getInterfaceDescriptor() into the reply, DUMP_TRANSACTION (a file descriptor, an int32
    // count and that many String16 arguments) calls dump() and answers its status, every other
    // code is UNKNOWN_TRANSACTION.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

// The base of interface proxies: holds the remote binder that calls go to.
class BpRefBase : public virtual RefBase {
protected:
    explicit BpRefBase(const sp<IBinder>& o);
    ~BpRefBase() override;

    inline IBinder* remote() const { return mRemote.get(); }

private:
    BpRefBase(const BpRefBase&) = delete;
    BpRefBase& operator=(const BpRefBase&) = delete;

    const sp<IBinder> mRemote;
};

}  // namespace android
