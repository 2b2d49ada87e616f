// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <memory>
#include <utility>

#include "runtime/IncomingDescriptors.h"
#include "runtime/IncomingMemory.h"

namespace android::binder_internal {

// What one incoming message counts against the process's bounds (IncomingMemory,
// IncomingDescriptors): given back when the share is destroyed or reset, so that every path
// that drops or finishes a message gives back what it held. Move-only.
class IncomingShare {
public:
    IncomingShare() = default;
    ~IncomingShare() { reset(); }
    IncomingShare(IncomingShare&& other) noexcept
        : mBytes(std::exchange(other.mBytes, 0)),
          mDescriptors(std::exchange(other.mDescriptors, 0)),
          mConnection(std::move(other.mConnection)) {}
    IncomingShare& operator=(IncomingShare&& other) noexcept {
        if (this != &other) {
            reset();
            mBytes = std::exchange(other.mBytes, 0);
            mDescriptors = std::exchange(other.mDescriptors, 0);
            mConnection = std::move(other.mConnection);
        }
        return *this;
    }
    IncomingShare(const IncomingShare&) = delete;
    IncomingShare& operator=(const IncomingShare&) = delete;

    // Takes over what `other` (a share of the same connection) counts.
    void absorb(IncomingShare&& other) {
        mBytes += std::exchange(other.mBytes, 0);
        mDescriptors += std::exchange(other.mDescriptors, 0);
        if (mConnection == nullptr) mConnection = std::move(other.mConnection);
        other.mConnection.reset();
    }
    // Adds what the caller has counted already: in the process's bound, and for descriptors
    // also in their connection's count (IncomingDescriptors::tryTake()).
    void addBytes(size_t bytes) { mBytes += bytes; }
    void addDescriptors(size_t count,
                        std::shared_ptr<IncomingDescriptors::ConnectionCount> connection) {
        mDescriptors += count;
        mConnection = std::move(connection);
    }

    size_t bytes() const { return mBytes; }
    size_t descriptors() const { return mDescriptors; }

    void reset() {
        if (mBytes > 0) IncomingMemory::instance().release(std::exchange(mBytes, 0));
        if (mDescriptors > 0) {
            if (mConnection != nullptr) {
                mConnection->fetch_sub(mDescriptors, std::memory_order_relaxed);
            }
            IncomingDescriptors::instance().release(std::exchange(mDescriptors, 0));
        }
        mConnection.reset();
    }

private:
    size_t mBytes = 0;
    size_t mDescriptors = 0;
    std::shared_ptr<IncomingDescriptors::ConnectionCount> mConnection;  // null without descriptors
};

}  // namespace android::binder_internal
