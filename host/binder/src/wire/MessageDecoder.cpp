// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "wire/MessageDecoder.h"

#include <string.h>

#include <algorithm>

namespace android::binder_internal {

// Turns the raw bytes of one received datagram into a validated header and payload view, or into
// the first reason to refuse it, which can also be put into words for a log line. The checks run
// from the outside in: length, then magic and version, then the rules of the kind, then sizes,
// offset and descriptor count. Later checks rely on earlier ones, so their order matters.
const char* describeDecodeError(DecodeError error) {
    switch (error) {
        case DecodeError::kNone:
            return "no error";
        case DecodeError::kTooShort:
            return "datagram shorter than a header";
        case DecodeError::kBadMagic:
            return "bad magic";
        case DecodeError::kBadVersion:
            return "unsupported version";
        case DecodeError::kBadKind:
            return "unknown message kind";
        case DecodeError::kBadFlags:
            return "bad flags";
        case DecodeError::kTooLarge:
            return "message larger than 1 MiB";
        case DecodeError::kBadPayloadSize:
            return "bad payload size";
        case DecodeError::kBadOffset:
            return "bad fragment offset";
        case DecodeError::kUnexpectedKind:
            return "unexpected message kind";
        case DecodeError::kUnexpectedFragment:
            return "unexpected fragment";
        case DecodeError::kFragmentMismatch:
            return "fragment does not continue the message";
        case DecodeError::kDescriptorMismatch:
            return "file descriptors do not match the declared count";
    }
    return "unknown error";
}

DecodeError decodeDatagram(const uint8_t* bytes, size_t size, size_t receivedFds, Datagram* out) {
    if (bytes == nullptr || size < kHeaderSize) return DecodeError::kTooShort;
    DatagramHeader header;
    // The header is copied out because the bytes need not be aligned for its 32-bit fields.
    memcpy(&header, bytes, kHeaderSize);

    if (header.magic != kWireMagic) return DecodeError::kBadMagic;
    if (header.version != kWireVersion) return DecodeError::kBadVersion;

    // MessageKind has a fixed underlying type, so a cast from any byte is well defined and unknown
    // values reach the default case.
    const auto kind = static_cast<MessageKind>(header.kind);
    switch (kind) {
        case MessageKind::kTransaction:
            // Flags 0x3 leave 0x2 after the mask and are refused.
            if ((header.flags & ~kKnownTransactionFlags) != 0) return DecodeError::kBadFlags;
            break;
        case MessageKind::kReply:
            if (header.flags != 0) return DecodeError::kBadFlags;
            break;
        case MessageKind::kFragment:
            if (header.flags != 0 || header.codeOrStatus != 0) return DecodeError::kBadFlags;
            break;
        case MessageKind::kAccepted:
            if (header.flags != 0 || header.codeOrStatus != 0) return DecodeError::kBadFlags;
            if (header.totalSize != 0) return DecodeError::kBadPayloadSize;
            break;
        default:
            return DecodeError::kBadKind;
    }

    if (header.totalSize > kMaxDataSize) return DecodeError::kTooLarge;

    // Where the layout puts a payload: the first datagram at 0, fragments at later multiples
    // of kMaxFragmentPayload, always inside the message.
    const bool first = kind != MessageKind::kFragment;
    // An offset below totalSize also keeps the subtraction that follows from wrapping around.
    if (first ? header.offset != 0
              : header.offset == 0 || header.offset % kMaxFragmentPayload != 0 ||
                        header.offset >= header.totalSize) {
        return DecodeError::kBadOffset;
    }
    // With a totalSize of 150000, offsets 0 and 65536 must carry 65536 bytes each, and offset
    // 131072 the remaining 18928.
    const size_t expectedPayload =
            std::min<size_t>(kMaxFragmentPayload, header.totalSize - header.offset);
    // The length check at the top keeps size - kHeaderSize from wrapping. A message without data
    // must be exactly 32 bytes long.
    if (header.payloadSize != expectedPayload || size - kHeaderSize != header.payloadSize) {
        return DecodeError::kBadPayloadSize;
    }

    // Descriptors ride on the first datagram of a transaction or a reply only.
    const bool mayCarryFds = kind == MessageKind::kTransaction || kind == MessageKind::kReply;
    if (header.fdCount > (mayCarryFds ? kMaxFileDescriptors : 0) || header.fdCount != receivedFds) {
        return DecodeError::kDescriptorMismatch;
    }

    // *out is written only on success. Its payload points into the caller's buffer, so it is valid
    // only as long as those bytes are.
    out->header = header;
    out->payload = bytes + kHeaderSize;
    return DecodeError::kNone;
}

}  // namespace android::binder_internal
