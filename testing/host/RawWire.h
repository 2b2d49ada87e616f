// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// What the suites that play a misbehaving peer send and read: datagrams of the host binder
// layer's wire made by hand, sent with descriptors attached or without, over raw connections
// to a service's socket, or from a raw listener that stands in for a server.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "wire/WireFormat.h"

namespace panelmode::test {

using RawBytes = std::vector<uint8_t>;

// One datagram: a header with these fields, then `payload`. The header claims `claimedSize`
// bytes of payload, which a test may set to something other than payload.size(), and declares
// no descriptors (see declareDescriptors()).
RawBytes rawDatagram(uint16_t kind, uint32_t flags, uint32_t code, uint32_t sequence,
                     uint32_t total, uint32_t offset, uint32_t claimedSize,
                     const RawBytes& payload);

// A datagram of a header alone: `kind` and `sequence`, the layer's magic unless another is
// given, every other field 0.
RawBytes rawHeader(uint16_t kind, uint32_t sequence,
                   uint32_t magic = android::binder_internal::kWireMagic);

// Sets the number of descriptors that the header of `datagram` declares.
void declareDescriptors(RawBytes* datagram, uint8_t count);

// A SOCK_SEQPACKET socket (close-on-exec, and `extraFlags` such as SOCK_NONBLOCK) connected to
// the service socket at `path`; not valid when the path does not fit a socket address or
// nothing listens there.
android::base::unique_fd connectRaw(const std::string& path, int extraFlags = 0);

// connectRaw(), then the server's first message, which says that a thread of it took the
// connection: not valid when no such message comes within `timeout`.
android::base::unique_fd connectAccepted(const std::string& path, std::chrono::milliseconds timeout,
                                         int extraFlags = 0);

// Sends `bytes` as one datagram with `fds` attached by SCM_RIGHTS (nothing attached when it
// is empty), with MSG_NOSIGNAL and `sendFlags` (such as MSG_DONTWAIT); an interrupted send is
// retried. True when the whole datagram went out; otherwise errno says why.
bool sendRawDatagram(int socket, const RawBytes& bytes, const std::vector<int>& fds = {},
                     int sendFlags = 0);

// Waits up to `timeout` for the next datagram on `socket` and copies its header to `header`;
// false when none comes, the connection ends first, or the datagram is shorter than a header.
// Descriptors that came with it are closed.
bool receiveRawHeader(int socket, android::binder_internal::DatagramHeader* header,
                      std::chrono::milliseconds timeout);

// Waits up to `timeout` for the peer to end the connection: true when the next receive sees
// the end (or a reset) rather than data.
bool waitForPeerClose(int socket, std::chrono::milliseconds timeout);

// A listening service socket at `path`, as a server's: not valid (with errno set) when it
// cannot be made.
android::base::unique_fd listenRaw(const std::string& path);

// Takes the next connection on `listener` as a server does, sending the message that says a
// thread took it: not valid when the accept or the send fails.
android::base::unique_fd acceptRaw(int listener);

}  // namespace panelmode::test
