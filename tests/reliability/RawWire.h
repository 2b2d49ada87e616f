// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// What the suites that play a misbehaving peer send: messages of the host binder layer's wire
// made by hand, over raw connections to a service's socket.

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "wire/WireFormat.h"

namespace panelmode::test {

// One datagram: a header with these fields, then `payload`. The header claims `claimedSize`
// bytes of payload, which a test may set to something other than payload.size().
inline std::vector<uint8_t> rawDatagram(uint16_t kind, uint32_t flags, uint32_t code,
                                        uint32_t sequence, uint32_t total, uint32_t offset,
                                        uint32_t claimedSize, const std::vector<uint8_t>& payload) {
    using namespace android::binder_internal;
    DatagramHeader header{};
    header.magic = kWireMagic;
    header.version = kWireVersion;
    header.kind = kind;
    header.flags = flags;
    header.codeOrStatus = static_cast<int32_t>(code);
    header.sequence = sequence;
    header.totalSize = total;
    header.offset = offset;
    header.payloadSize = claimedSize;
    std::vector<uint8_t> bytes(kHeaderSize + payload.size());
    memcpy(bytes.data(), &header, kHeaderSize);
    if (!payload.empty()) memcpy(bytes.data() + kHeaderSize, payload.data(), payload.size());
    return bytes;
}

// A SOCK_SEQPACKET socket (close-on-exec, and `extraFlags` such as SOCK_NONBLOCK) connected to
// the service socket at `path`; not valid when the path does not fit a socket address or
// nothing listens there.
inline android::base::unique_fd connectRaw(const std::string& path, int extraFlags = 0) {
    using UniqueFd = android::base::unique_fd;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return UniqueFd();
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | extraFlags, 0));
    if (!fd.ok() ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return UniqueFd();
    }
    return fd;
}

}  // namespace panelmode::test
