// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <android-base/unique_fd.h>

// The messages exchanged over a connection, one per transaction or reply. A message is sent as
// one or more SOCK_SEQPACKET datagrams, each a DatagramHeader followed by a slice of the
// message's data: every datagram but the last carries exactly kMaxFragmentPayload bytes, the
// last the rest. The first datagram has the message's kind, the others kind kFragment. Fields
// are in host byte order: both ends always run on the same machine. File descriptors travel
// with the first datagram (SCM_RIGHTS), which declares how many it carries.

namespace android::binder_internal {

inline constexpr uint32_t kWireMagic = 0x52444248;  // "HBDR" in memory order
inline constexpr uint16_t kWireVersion = 1;

// The largest data a message may carry, as a binder transaction buffer.
inline constexpr size_t kMaxDataSize = 1024 * 1024;
// The data carried by one datagram. Well below the default socket send buffer (about 208 KiB),
// which bounds a single datagram.
inline constexpr size_t kMaxFragmentPayload = 64 * 1024;

enum class MessageKind : uint16_t {
    kTransaction = 1,  // client to server: code, flags, request data
    kReply = 2,        // server to client: status, reply data
    kFragment = 3,     // the continuation of the message being received
    kAccepted = 4,     // server to client, first on every connection: a thread of the server
                       // took it; no data
};

// The most file descriptors one message may carry: what the kernel passes with one datagram
// (SCM_MAX_FD).
inline constexpr size_t kMaxFileDescriptors = 253;
static_assert(kMaxFileDescriptors <= UINT8_MAX, "the count fits the header's byte");

// Flags a transaction may carry (IBinder::FLAG_ONEWAY).
inline constexpr uint32_t kKnownTransactionFlags = 0x1;

struct DatagramHeader {
    uint32_t magic;        // kWireMagic
    uint16_t version;      // kWireVersion
    uint8_t kind;          // MessageKind
    uint8_t fdCount;       // first datagram: the file descriptors attached to it; otherwise 0
    uint32_t flags;        // kTransaction: IBinder flags; otherwise 0
    int32_t codeOrStatus;  // kTransaction: code; kReply: status_t; kFragment: 0
    uint32_t sequence;     // chosen by the caller, echoed by the reply and every fragment
    uint32_t totalSize;    // the message's data size, at most kMaxDataSize
    uint32_t offset;       // where this datagram's payload starts in the data
    uint32_t payloadSize;  // bytes following this header in the datagram
};
static_assert(sizeof(DatagramHeader) == 32, "the header is 32 bytes on the wire");

inline constexpr size_t kHeaderSize = sizeof(DatagramHeader);
inline constexpr size_t kMaxDatagramSize = kHeaderSize + kMaxFragmentPayload;

// What the first datagram of a message says about it, apart from its data.
struct MessageHeader {
    MessageKind kind = MessageKind::kTransaction;
    uint32_t flags = 0;
    int32_t codeOrStatus = 0;
    uint32_t sequence = 0;
};

// The number of datagrams a message of `size` bytes is sent as (a message of 0 bytes is one).
inline constexpr size_t datagramCount(size_t size) {
    return size == 0 ? 1 : (size + kMaxFragmentPayload - 1) / kMaxFragmentPayload;
}

// One whole message, reassembled from its datagrams.
struct Message {
    MessageKind kind = MessageKind::kTransaction;
    uint32_t flags = 0;
    int32_t codeOrStatus = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> data;
    std::vector<base::unique_fd> fds;  // received with the first datagram, in the order sent
};

}  // namespace android::binder_internal
