// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include <android-base/unique_fd.h>

#include "RawWire.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

#include "servicemanager/ServiceDirectory.h"

namespace panelmode::test {

using android::binder_internal::DatagramHeader;
using android::binder_internal::kHeaderSize;
using android::binder_internal::kMaxDatagramSize;
using android::binder_internal::kWireMagic;
using android::binder_internal::kWireVersion;
using android::binder_internal::makeSocketAddress;
using android::binder_internal::MessageKind;
using UniqueFd = android::base::unique_fd;

namespace {

// Waits up to `timeout` for `socket` to have something to read (or its end); an interrupted
// wait goes on.
bool waitReadable(int socket, short events, std::chrono::milliseconds timeout) {
    pollfd ready{socket, events, 0};
    int rc;
    do {
        rc = poll(&ready, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    // poll() also reports a hang-up or an error that was not asked for, so true does not promise
    // data; the caller's recv() tells which it was.
    return rc == 1;
}

}  // namespace

RawBytes rawDatagram(uint16_t kind, uint32_t flags, uint32_t code, uint32_t sequence,
                     uint32_t total, uint32_t offset, uint32_t claimedSize,
                     const RawBytes& payload) {
    // Zeroed first, so that fields not set below, fdCount among them, go out as 0.
    DatagramHeader header{};
    header.magic = kWireMagic;
    header.version = kWireVersion;
    header.kind = static_cast<uint8_t>(kind);
    header.flags = flags;
    header.codeOrStatus = static_cast<int32_t>(code);
    header.sequence = sequence;
    header.totalSize = total;
    header.offset = offset;
    // Stored as given, while the buffer is sized from the real payload: a claim of 100 with 4
    // bytes of payload yields kHeaderSize + 4 bytes.
    header.payloadSize = claimedSize;
    RawBytes bytes(kHeaderSize + payload.size());
    memcpy(bytes.data(), &header, kHeaderSize);
    // An empty vector may have a null data(), which memcpy() must not be given even for zero
    // bytes.
    if (!payload.empty()) memcpy(bytes.data() + kHeaderSize, payload.data(), payload.size());
    return bytes;
}

RawBytes rawHeader(uint16_t kind, uint32_t sequence, uint32_t magic) {
    DatagramHeader header{};
    header.magic = magic;
    header.version = kWireVersion;
    header.kind = static_cast<uint8_t>(kind);
    header.sequence = sequence;
    RawBytes bytes(kHeaderSize);
    memcpy(bytes.data(), &header, kHeaderSize);
    return bytes;
}

// Patches the finished bytes in place, so `datagram` must already hold a whole header. Only the
// claim changes: the descriptors really attached are those given to sendRawDatagram(), and the two
// may differ.
void declareDescriptors(RawBytes* datagram, uint8_t count) {
    (*datagram)[offsetof(DatagramHeader, fdCount)] = count;
}

UniqueFd connectRaw(const std::string& path, int extraFlags) {
    sockaddr_un address;
    socklen_t length;
    if (!makeSocketAddress(path, &address, &length)) return UniqueFd();
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | extraFlags, 0));
    // With SOCK_NONBLOCK in `extraFlags`, a connect that would have to wait for room in the
    // listener's queue fails at once and also gives an invalid descriptor.
    if (!fd.ok() || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return UniqueFd();
    }
    return fd;
}

UniqueFd connectAccepted(const std::string& path, std::chrono::milliseconds timeout,
                         int extraFlags) {
    UniqueFd fd = connectRaw(path, extraFlags);
    if (!fd.ok()) return UniqueFd();
    DatagramHeader accepted{};
    // The order matters: recv() runs only once poll() has reported the socket ready, so a silent
    // server costs the timeout and not an endless wait. The message is consumed here, and the
    // caller's next receive sees what follows it.
    if (!waitReadable(fd.get(), POLLIN, timeout) ||
        recv(fd.get(), &accepted, sizeof(accepted), 0) != static_cast<ssize_t>(kHeaderSize) ||
        accepted.kind != static_cast<uint8_t>(MessageKind::kAccepted)) {
        return UniqueFd();
    }
    return fd;
}

bool sendRawDatagram(int socket, const RawBytes& bytes, const std::vector<int>& fds,
                     int sendFlags) {
    // iovec has no const form; sendmsg() only reads through the pointer.
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    std::vector<uint8_t> control;
    if (!fds.empty()) {
        const size_t size = sizeof(int) * fds.size();
        // CMSG_SPACE counts the padding after the data, CMSG_LEN below does not. For one
        // descriptor on a 64-bit system that is 24 bytes of buffer and a cmsg_len of 20.
        control.assign(CMSG_SPACE(size), 0);
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(size);
        memcpy(CMSG_DATA(rights), fds.data(), size);
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that could end the process.
        sent = sendmsg(socket, &message, MSG_NOSIGNAL | sendFlags);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

bool receiveRawHeader(int socket, DatagramHeader* header, std::chrono::milliseconds timeout) {
    if (!waitReadable(socket, POLLIN, timeout)) return false;
    // A SOCK_SEQPACKET receive discards whatever part of a datagram does not fit, so the buffer
    // takes the largest one even though only the header is kept.
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    ssize_t size;
    do {
        // With no room for control data, the kernel closes descriptors that came attached.
        size = recv(socket, buffer.data(), buffer.size(), 0);
    } while (size < 0 && errno == EINTR);
    // Covers an error (-1) and the end of the connection (0) as well as a short datagram. The cast
    // keeps the comparison signed; otherwise -1 could pass as a huge size.
    if (size < static_cast<ssize_t>(kHeaderSize)) return false;
    memcpy(header, buffer.data(), kHeaderSize);
    return true;
}

bool waitForPeerClose(int socket, std::chrono::milliseconds timeout) {
    // POLLRDHUP also wakes the wait when the peer has only shut down its sending side.
    if (!waitReadable(socket, POLLIN | POLLRDHUP, timeout)) return false;
    uint8_t byte;
    // MSG_DONTWAIT keeps this from blocking if nothing is there after all. If a datagram is
    // pending, it is consumed and lost to later receives, and the answer is false.
    const ssize_t n = recv(socket, &byte, sizeof(byte), MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

UniqueFd listenRaw(const std::string& path) {
    sockaddr_un address;
    socklen_t length;
    if (!makeSocketAddress(path, &address, &length)) {
        // Set here so that the caller finds a reason in errno, as after a failing socket call.
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // bind() creates the socket file and fails if `path` already exists. Closing the descriptor
    // does not remove that file, so it is the caller's to delete.
    if (!fd.ok() || bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(fd.get(), 4) != 0) {
        return UniqueFd();
    }
    return fd;
}

UniqueFd acceptRaw(int listener) {
    UniqueFd fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    // This greeting is what connectAccepted() waits for on the other side: a bare header of kind
    // kAccepted. If it cannot be sent, the connection is closed and the caller gets an invalid
    // descriptor.
    if (fd.ok() &&
        !sendRawDatagram(fd.get(), rawHeader(static_cast<uint16_t>(MessageKind::kAccepted), 0))) {
        fd.reset();
    }
    return fd;
}

}  // namespace panelmode::test
