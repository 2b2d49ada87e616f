// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "wire/MessageAssembler.h"

#include <utility>

#include "runtime/ReceiveArea.h"

namespace android::binder_internal {

// For callers with no received descriptors: the other overload gets an empty list.
DecodeError MessageAssembler::add(const Datagram& datagram, bool* complete) {
    std::vector<base::unique_fd> none;
    return add(datagram, &none, complete);
}

DecodeError MessageAssembler::add(const Datagram& datagram, std::vector<base::unique_fd>* fds,
                                  bool* complete) {
    *complete = false;
    const DatagramHeader& header = datagram.header;
    const auto kind = static_cast<MessageKind>(header.kind);

    if (kind == MessageKind::kFragment) {
        if (!mInProgress) return DecodeError::kUnexpectedFragment;
        // The offset must equal the bytes gathered so far: after 4 of 10 bytes only offset 4 fits,
        // so a repeated, skipped or reordered fragment is refused. The partial message stays until
        // reset().
        if (header.sequence != mMessage.sequence || header.totalSize != mTotalSize ||
            header.offset != mMessage.data.size()) {
            return DecodeError::kFragmentMismatch;
        }
        // decodeDatagram() lets no fragment declare descriptors.
        if (!fds->empty()) return DecodeError::kDescriptorMismatch;
    } else {
        if (mInProgress) return DecodeError::kUnexpectedFragment;
        if (kind != mExpected) return DecodeError::kUnexpectedKind;
        mMessage = Message();
        mMessage.kind = kind;
        mMessage.flags = header.flags;
        mMessage.codeOrStatus = header.codeOrStatus;
        mMessage.sequence = header.sequence;
        mMessage.data = MessageBufferPool::instance().take(header.totalSize);
        // Descriptors change owner only here, after the checks; on an error they stay in the
        // caller's list.
        mMessage.fds = std::move(*fds);
        fds->clear();
        mTotalSize = header.totalSize;
        mInProgress = true;
    }

    mMessage.data.insert(mMessage.data.end(), datagram.payload,
                         datagram.payload + header.payloadSize);
    // A message that fits its first datagram completes at once, as does an empty one (0 == 0).
    if (mMessage.data.size() == mTotalSize) {
        mInProgress = false;
        *complete = true;
    }
    return DecodeError::kNone;
}

void MessageAssembler::reset() {
    // The buffer goes back to the pool before mMessage is overwritten, which would otherwise drop
    // it.
    MessageBufferPool::instance().give(std::move(mMessage.data));
    mMessage = Message();
    mTotalSize = 0;
    mInProgress = false;
}

// Meant for after add() has set *complete; the next first datagram replaces the moved-from
// mMessage.
Message MessageAssembler::take() {
    return std::move(mMessage);
}

}  // namespace android::binder_internal
