// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/ConnectionError.h"

namespace android::binder_internal {

// Maps a connection failure to fixed text for logging, except that a refused datagram gets the
// decoder's more specific text.
const char* describeFailure(const ReadFailure& failure) {
    switch (failure.error) {
        case ConnectionError::kNone:
            return "no error";
        case ConnectionError::kClosed:
            return "connection closed";
        case ConnectionError::kReceiveFailed:
            return "receive failed";
        case ConnectionError::kTruncated:
            return "oversized datagram or ancillary data";
        case ConnectionError::kBadMessage:
            // The one case that reads failure.decode; with kClosed, for instance, the result is
            // "connection closed" whatever decode holds.
            return describeDecodeError(failure.decode);
        case ConnectionError::kUnknownSequence:
            return "reply to no pending call";
        case ConnectionError::kNoMemory:
            return "out of memory for a message";
        case ConnectionError::kIncompleteTimeout:
            return "message left incomplete";
        case ConnectionError::kPeerNotReading:
            return "peer does not read its messages";
        case ConnectionError::kTooManyDescriptors:
            return "its messages would hold more file descriptors than the process allows";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can warn when a new error lacks its text.
    return "unknown error";
}

}  // namespace android::binder_internal
