// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <vector>

#include <android-base/unique_fd.h>

#include "wire/MessageDecoder.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {

// Joins the datagrams of one connection into messages. Each side expects one kind of message
// (a server transactions, a client replies). No I/O (its buffers come from MessageBufferPool);
// one connection's reader
// owns it.
class MessageAssembler {
public:
    explicit MessageAssembler(MessageKind expected) : mExpected(expected) {}

    // Adds a decoded datagram and the file descriptors received with it (the message takes
    // them on success; on an error they stay in *fds, for the caller to close). On kNone,
    // *complete tells whether a whole message is ready for take(). After an error the
    // connection is unusable and must be closed.
    DecodeError add(const Datagram& datagram, std::vector<base::unique_fd>* fds, bool* complete);
    // A datagram that came without file descriptors.
    DecodeError add(const Datagram& datagram, bool* complete);

    // The message completed by the last add().
    Message take();

    MessageKind expected() const { return mExpected; }

    // Drops the message in progress, and the descriptors it holds.
    void reset();

    // True between the first and the last datagram of a message.
    bool inProgress() const { return mInProgress; }

private:
    const MessageKind mExpected;
    bool mInProgress = false;
    Message mMessage;
    uint32_t mTotalSize = 0;
};

}  // namespace android::binder_internal
