// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/BpBinder.h>

#include <utility>

#include <binder/Parcel.h>
#include <log/log.h>

#include "client/ProxyConnection.h"

namespace android {

// Forwards the operations of a remote binder to the one connection it shares, and builds the
// parcels for those that are ordinary transactions: ping, dump and the descriptor query. The
// connection learns its owner when the first strong reference is taken, and is closed when the
// proxy is destroyed. The descriptor is fetched on first use and then kept under its own lock.
BpBinder::BpBinder(std::shared_ptr<binder_internal::ProxyConnection> connection)
    : mConnection(std::move(connection)) {}

BpBinder::~BpBinder() {
    mConnection->close();
}

void BpBinder::onFirstRef() {
    // Passes a weak pointer, so this call adds no strong reference that would keep the proxy from
    // being destroyed.
    mConnection->setOwner(wp<IBinder>(this));
}

const String16& BpBinder::getInterfaceDescriptor() const {
    {
        std::lock_guard<std::mutex> guard(mDescriptorLock);
        if (mHaveDescriptor) return mDescriptor;
    }
    Parcel data;
    Parcel reply;
    // The lock is not held during the transaction, so a slow peer does not block threads at the
    // lock. Several threads may therefore ask at once.
    status_t status = const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply);
    String16 descriptor;
    if (status == NO_ERROR) status = reply.readString16(&descriptor);

    std::lock_guard<std::mutex> guard(mDescriptorLock);
    // The first successful answer is kept and later ones are dropped, since callers may already
    // hold a reference to mDescriptor. A failure is not remembered: this call returns an empty
    // string unless another thread succeeded, and the next one asks again.
    if (!mHaveDescriptor && status == NO_ERROR) {
        mDescriptor = descriptor;
        mHaveDescriptor = true;
    }
    if (mHaveDescriptor) return mDescriptor;
    static const String16* const sEmpty = new String16();  // never destroyed
    return *sEmpty;
}

bool BpBinder::isBinderAlive() const {
    return mConnection->isAlive();
}

status_t BpBinder::pingBinder() {
    Parcel data;
    Parcel reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::dump(int fd, const Vector<String16>& args) {
    Parcel data;
    // The descriptor stays the caller's: the transaction passes the object a copy of it.
    status_t status = data.writeFileDescriptor(fd);
    // The order must match what BBinder::onTransact() reads: the descriptor, the count, then the
    // strings.
    if (status == NO_ERROR) status = data.writeInt32(static_cast<int32_t>(args.size()));
    for (size_t i = 0; status == NO_ERROR && i < args.size(); ++i) {
        status = data.writeString16(args[i]);
    }
    if (status != NO_ERROR) return status;
    Parcel reply;
    return transact(DUMP_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    return mConnection->transact(code, data, reply, flags);
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    return mConnection->linkToDeath(recipient, cookie, flags);
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    return mConnection->unlinkToDeath(recipient, cookie, flags, outRecipient);
}

BpBinder* BpBinder::remoteBinder() {
    return this;
}

}  // namespace android
