// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>

namespace android::binder_internal {

// The transport's access to the file descriptors of a parcel, which the public Parcel API
// does not expose: the descriptors to send with its data, and the received ones to hand over.
class ParcelDescriptors {
public:
    // The parcel's descriptors in index order, as the receiver must see them.
    static std::vector<int> list(const Parcel& parcel);

    // Replaces the parcel's contents with `size` bytes of `data` and the descriptors received
    // with them, which the parcel then owns. On an error the descriptors are closed.
    static status_t adopt(Parcel* parcel, const uint8_t* data, size_t size,
                          std::vector<base::unique_fd> fds);

    // The same without a copy: the parcel reads `data` where it is (and copies it first if it
    // is ever written), so `data` must outlive it.
    static void adoptBorrowed(Parcel* parcel, const uint8_t* data, size_t size,
                              std::vector<base::unique_fd> fds);

    // Closes the descriptors the parcel owns and forgets them all; the data stays.
    static void release(Parcel* parcel) { parcel->releaseFileDescriptors(); }
};

}  // namespace android::binder_internal
