// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "api/ParcelDescriptors.h"

#include <utility>

namespace android::binder_internal {

// Moves file descriptors between a parcel's table and the transport. Sending copies out the bare
// numbers, so ownership does not change; receiving fills a parcel with data first and then appends
// the descriptors as owned entries.
std::vector<int> ParcelDescriptors::list(const Parcel& parcel) {
    std::vector<int> fds;
    fds.reserve(parcel.mFds.size());
    for (const Parcel::FileDescriptor& entry : parcel.mFds) fds.push_back(entry.fd);
    return fds;
}

status_t ParcelDescriptors::adopt(Parcel* parcel, const uint8_t* data, size_t size,
                                  std::vector<base::unique_fd> fds) {
    status_t status = parcel->setData(data, size);
    if (status != NO_ERROR) return status;  // `fds` closes them
    if (fds.empty()) return NO_ERROR;
    parcel->mFds.reserve(fds.size());
    // release() leaves the descriptor with no owner until push_back() has stored it; the reserve()
    // above keeps push_back() from having to allocate at that point.
    for (base::unique_fd& fd : fds)
        parcel->mFds.push_back(Parcel::FileDescriptor{fd.release(), true});
    return NO_ERROR;
}

void ParcelDescriptors::adoptBorrowed(Parcel* parcel, const uint8_t* data, size_t size,
                                      std::vector<base::unique_fd> fds) {
    parcel->freeData();
    if (size > 0) {
        parcel->mData = const_cast<uint8_t*>(data);
        // Makes the parcel's first write move to a buffer of its own, and keeps it from freeing
        // `data`.
        parcel->mBorrowed = true;
    }
    parcel->mDataSize = size;
    parcel->mDataCapacity = size;
    parcel->mFds.reserve(fds.size());
    for (base::unique_fd& fd : fds)
        parcel->mFds.push_back(Parcel::FileDescriptor{fd.release(), true});
}

}  // namespace android::binder_internal
