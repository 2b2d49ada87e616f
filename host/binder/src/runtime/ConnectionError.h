// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "wire/MessageDecoder.h"

namespace android::binder_internal {

// Why the layer gave up a connection. A refused datagram is kBadMessage with the DecodeError
// that tells what was wrong with it; everything else is about the connection itself.
enum class ConnectionError {
    kNone = 0,
    kClosed,              // the peer closed the connection (or it was reset)
    kReceiveFailed,       // a receive failed for another reason; errno at the time tells which
    kTruncated,           // a datagram larger than any valid one, or one carrying ancillary data
    kBadMessage,          // a datagram the decoder or the assembler refused
    kUnknownSequence,     // a reply to no pending call
    kNoMemory,            // the memory for a message could not be had
    kIncompleteTimeout,   // a message whose fragments stopped arriving
    kPeerNotReading,      // the peer left its outgoing queue full
    kTooManyDescriptors,  // its messages would hold more descriptors than the process allows
};

// A connection error and, for kBadMessage, the decoder's reason.
struct ReadFailure {
    ConnectionError error = ConnectionError::kNone;
    DecodeError decode = DecodeError::kNone;
};

// Text for log lines: the decoder's text for kBadMessage.
const char* describeFailure(const ReadFailure& failure);

}  // namespace android::binder_internal
