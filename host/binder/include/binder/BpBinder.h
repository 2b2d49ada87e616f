// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>
#include <utils/Vector.h>

namespace android {

namespace binder_internal {
class ProxyConnection;
}  // namespace binder_internal

// A proxy to a binder object of another process. The service manager creates proxies; each
// owns one connection to the object's process, closed when the last strong reference goes.
class BpBinder : public IBinder {
public:
    explicit BpBinder(std::shared_ptr<binder_internal::ProxyConnection> connection);

    // Asks the remote object once (INTERFACE_TRANSACTION) and remembers the answer; the empty
    // string when the object cannot be reached.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    // Sends DUMP_TRANSACTION with `fd` and `args` and waits until the object has dumped.
    status_t dump(int fd, const Vector<String16>& args) override;

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) final;

    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) final;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) final;

    BpBinder* remoteBinder() final;

protected:
    ~BpBinder() override;
    void onFirstRef() override;

private:
    const std::shared_ptr<binder_internal::ProxyConnection> mConnection;

    mutable std::mutex mDescriptorLock;
    mutable String16 mDescriptor;          // guarded by mDescriptorLock; fixed once mHaveDescriptor
    mutable bool mHaveDescriptor = false;  // guarded by mDescriptorLock
};

}  // namespace android
