// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wire/WireFormat.h"

namespace android::binder_internal {

// Why a received datagram was refused by the decoder or the assembler: what is wrong with its
// bytes. What goes wrong with the connection itself (its end, a failed receive, a datagram that
// could not be taken whole, memory) is a ConnectionError.
enum class DecodeError {
    kNone = 0,
    kTooShort,  // fewer bytes than a header
    kBadMagic,
    kBadVersion,
    kBadKind,
    kBadFlags,            // unknown transaction flags, or flags/code on another kind
    kTooLarge,            // totalSize above kMaxDataSize
    kBadPayloadSize,      // payloadSize disagrees with the datagram or the fragment layout
    kBadOffset,           // offset not on a fragment boundary inside the message
    kUnexpectedKind,      // a transaction where a reply was due, or the other way round
    kUnexpectedFragment,  // a fragment with no message in progress, or a message inside one
    kFragmentMismatch,    // a fragment that does not continue the message in progress
    kDescriptorMismatch,  // file descriptors received that the datagram does not declare,
                          // or declared ones missing
};

// Text for log lines.
const char* describeDecodeError(DecodeError error);

// A validated datagram: its header and a view of its payload inside the received bytes.
struct Datagram {
    DatagramHeader header;
    const uint8_t* payload;
};

// Checks one received datagram on its own: size, magic, version, kind, flags, message size,
// that the payload is the slice of the message the fragment layout puts at its offset, and
// that the datagram declares exactly the `receivedFds` file descriptors that came with it
// (only the first datagram of a message may carry any, kMaxFileDescriptors at most). Pure: no
// state, no I/O; any bytes are safe input.
DecodeError decodeDatagram(const uint8_t* bytes, size_t size, size_t receivedFds, Datagram* out);

// A datagram that came without file descriptors.
inline DecodeError decodeDatagram(const uint8_t* bytes, size_t size, Datagram* out) {
    return decodeDatagram(bytes, size, 0, out);
}

}  // namespace android::binder_internal
