// Gives binder objects that live in the calling process their default behaviour. A transaction is
// a plain function call on the caller's thread: transact() rewinds the request, answers pings
// itself and passes other codes to the virtual onTransact().
#define LOG_TAG "HostBinder"

#include <binder/Binder.h>

#include <binder/Parcel.h>

namespace android {

BBinder::BBinder() = default;

BBinder::~BBinder() = default;

const String16& BBinder::getInterfaceDescriptor() const {
    // Leaked so that the returned reference stays valid even while static destructors run.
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

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    data.setDataPosition(0);
    status_t status =
            code == PING_TRANSACTION ? pingBinder() : onTransact(code, data, reply, flags);
    // Done on failure too, so the caller reads whatever was written from the start.
    if (reply != nullptr) reply->setDataPosition(0);
    return status;
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                              uint32_t /*flags*/) {
    // The object shares its process's life, so no death could be reported here.
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                uint32_t /*flags*/, wp<DeathRecipient>* /*outRecipient*/) {
    return INVALID_OPERATION;
}

BBinder* BBinder::localBinder() {
    return this;
}

status_t BBinder::onTransact(uint32_t code, const Parcel& /*data*/, Parcel* reply,
                             uint32_t /*flags*/) {
    switch (code) {
        case PING_TRANSACTION:
            return NO_ERROR;
        case INTERFACE_TRANSACTION:
            // Without a reply parcel the descriptor is dropped and the call still succeeds.
            return reply != nullptr ? reply->writeString16(getInterfaceDescriptor()) : NO_ERROR;
        default:
            return UNKNOWN_TRANSACTION;
    }
}

}  // namespace android
