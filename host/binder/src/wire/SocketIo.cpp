// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "wire/SocketIo.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <string.h>

#include <algorithm>

namespace android::binder_internal {

namespace {

// Payloads up to this size are sent from one buffer on the stack (see sendDatagrams()).
constexpr size_t kSmallPayload = 1024;

// A datagram of length 0 is either an empty datagram or the end of the connection; the peer's
// hang-up tells which.
bool peerHungUp(int fd) {
    pollfd pfd{fd, POLLRDHUP, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP)) != 0;
}

ReceiveResult resultForReceiveError(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return ReceiveResult::kEmpty;
    if (error == ECONNRESET || error == ENOTCONN) return ReceiveResult::kClosed;
    return ReceiveResult::kError;
}

status_t statusForSendError(int error) {
    switch (error) {
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ECONNREFUSED:
            return DEAD_OBJECT;
        default:
            return -error;
    }
}

// Room for the control message of the most descriptors a datagram may carry.
constexpr size_t kControlSize = CMSG_SPACE(kMaxFileDescriptors * sizeof(int));

// Takes the descriptors of a received control message into *out, owned from here on, so that
// every path after this closes them. False when the control data was cut short or holds
// anything but descriptors: the datagram is then refused (and the descriptors closed).
bool takeDescriptors(msghdr* msg, std::vector<base::unique_fd>* out) {
    bool ok = (msg->msg_flags & MSG_CTRUNC) == 0;
    if (msg->msg_control == nullptr) return ok;
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
            c->cmsg_len < CMSG_LEN(0)) {
            ok = false;
            continue;
        }
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const uint8_t* fds = CMSG_DATA(c);
        for (size_t i = 0; i < count; ++i) {
            int received;
            memcpy(&received, fds + i * sizeof(int), sizeof(int));
            out->emplace_back(received);
        }
    }
    return ok;
}

}  // namespace

status_t sendDatagrams(int fd, const MessageHeader& message, const uint8_t* data, size_t size,
                       size_t* next, const int* fds, size_t fdCount) {
    if (size > kMaxDataSize || fdCount > kMaxFileDescriptors) return FAILED_TRANSACTION;
    if (fdCount > 0 && fds == nullptr) return BAD_VALUE;
    alignas(cmsghdr) uint8_t control[kControlSize];
    const size_t count = datagramCount(size);
    while (*next < count) {
        const size_t offset = *next * kMaxFragmentPayload;
        const size_t chunk = std::min(kMaxFragmentPayload, size - offset);
        const bool first = *next == 0;
        DatagramHeader header{};
        header.magic = kWireMagic;
        header.version = kWireVersion;
        header.kind = static_cast<uint8_t>(first ? message.kind : MessageKind::kFragment);
        header.fdCount = static_cast<uint8_t>(first ? fdCount : 0);
        header.flags = first ? message.flags : 0;
        header.codeOrStatus = first ? message.codeOrStatus : 0;
        header.sequence = message.sequence;
        header.totalSize = static_cast<uint32_t>(size);
        header.offset = static_cast<uint32_t>(offset);
        header.payloadSize = static_cast<uint32_t>(chunk);

        const bool withDescriptors = first && fdCount > 0;
        ssize_t sent;
        if (chunk <= kSmallPayload && !withDescriptors) {
            // A small datagram without descriptors (most calls and replies) is joined on the
            // stack and sent with send(): the kernel then has one flat buffer to take instead of
            // a message header and a vector of two pieces to copy in and walk.
            uint8_t joined[sizeof(header) + kSmallPayload];
            memcpy(joined, &header, sizeof(header));
            if (chunk > 0) memcpy(joined + sizeof(header), data + offset, chunk);
            do {
                sent = send(fd, joined, sizeof(header) + chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
        } else {
            iovec iov[2] = {
                    {&header, sizeof(header)},
                    {const_cast<uint8_t*>(data) + offset, chunk},
            };
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = chunk > 0 ? 2 : 1;
            if (withDescriptors) {
                memset(control, 0, sizeof(control));
                msg.msg_control = control;
                msg.msg_controllen = CMSG_SPACE(fdCount * sizeof(int));
                cmsghdr* rights = CMSG_FIRSTHDR(&msg);
                rights->cmsg_level = SOL_SOCKET;
                rights->cmsg_type = SCM_RIGHTS;
                rights->cmsg_len = CMSG_LEN(fdCount * sizeof(int));
                memcpy(CMSG_DATA(rights), fds, fdCount * sizeof(int));
            }
            do {
                sent = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
        }
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return WOULD_BLOCK;
            return statusForSendError(errno);
        }
        // A SOCK_SEQPACKET datagram is sent whole or not at all.
        if (static_cast<size_t>(sent) != sizeof(header) + chunk) return FAILED_TRANSACTION;
        ++*next;
    }
    return NO_ERROR;
}

status_t sendMessage(int fd, MessageKind kind, uint32_t flags, int32_t codeOrStatus,
                     uint32_t sequence, const uint8_t* data, size_t size, const int* fds,
                     size_t fdCount) {
    const MessageHeader header{kind, flags, codeOrStatus, sequence};
    size_t next = 0;
    for (;;) {
        const status_t status = sendDatagrams(fd, header, data, size, &next, fds, fdCount);
        if (status != WOULD_BLOCK) return status;
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, -1) < 0 && errno != EINTR) return -errno;
    }
}

ReceiveResult receiveDatagram(int fd, uint8_t* buffer, size_t capacity, size_t* outSize,
                              std::vector<base::unique_fd>* outFds) {
    outFds->clear();
    alignas(cmsghdr) uint8_t control[kControlSize];
    iovec iov{buffer, capacity};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return resultForReceiveError(errno);
    const bool descriptorsOk = takeDescriptors(&msg, outFds);
    // The end of the connection, or an empty datagram from a peer that is still there.
    if (n == 0 && outFds->empty() && peerHungUp(fd)) return ReceiveResult::kClosed;
    if (!descriptorsOk || (msg.msg_flags & MSG_TRUNC) != 0) {
        outFds->clear();
        return ReceiveResult::kTruncated;
    }
    *outSize = static_cast<size_t>(n);
    return ReceiveResult::kDatagram;
}

ReceiveResult receiveDatagram(int fd, uint8_t* buffer, size_t capacity, size_t* outSize) {
    std::vector<base::unique_fd> fds;
    const ReceiveResult result = receiveDatagram(fd, buffer, capacity, outSize, &fds);
    return result == ReceiveResult::kDatagram && !fds.empty() ? ReceiveResult::kTruncated : result;
}

size_t receiveDatagrams(int fd, uint8_t* const* buffers, size_t capacity, size_t count,
                        ReceivedDatagram* out, ReceiveResult* why) {
    count = std::min(count, kMaxDatagramsPerReceive);
    *why = ReceiveResult::kEmpty;
    // One control buffer per datagram, each aligned for cmsghdr.
    constexpr size_t kControlStride = CMSG_ALIGN(kControlSize);
    alignas(cmsghdr) uint8_t control[kMaxDatagramsPerReceive * kControlStride];
    iovec iov[kMaxDatagramsPerReceive];
    mmsghdr messages[kMaxDatagramsPerReceive];
    for (size_t i = 0; i < count; ++i) {
        iov[i] = iovec{buffers[i], capacity};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control + i * kControlStride;
        messages[i].msg_hdr.msg_controllen = kControlSize;
    }
    int n;
    do {
        n = recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_CMSG_CLOEXEC,
                     nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *why = resultForReceiveError(errno);
        return 0;
    }
    const size_t taken = static_cast<size_t>(n);
    // Every received descriptor is owned first, so that no path below leaks one.
    for (size_t i = 0; i < taken; ++i) {
        out[i].fds.clear();
        out[i].result = takeDescriptors(&messages[i].msg_hdr, &out[i].fds)
                                ? ReceiveResult::kDatagram
                                : ReceiveResult::kTruncated;
    }
    for (size_t i = 0; i < taken; ++i) {
        const size_t size = messages[i].msg_len;
        // The end of the connection reads as a datagram of length 0, as in receiveDatagram().
        if (size == 0 && out[i].fds.empty() && peerHungUp(fd)) {
            for (size_t j = i; j < taken; ++j) out[j].fds.clear();
            *why = ReceiveResult::kClosed;
            return i;
        }
        if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
            out[i].result = ReceiveResult::kTruncated;
        }
        if (out[i].result != ReceiveResult::kDatagram) out[i].fds.clear();
        out[i].size = size;
    }
    return taken;
}

bool hasPendingDatagram(int fd) {
    // On a SOCK_SEQPACKET socket SIOCINQ counts the bytes queued for reading; every datagram
    // of the wire holds at least a header.
    int bytes = 0;
    return ioctl(fd, SIOCINQ, &bytes) == 0 && bytes > 0;
}

ReceiveResult peekHeader(int fd, DatagramHeader* out) {
    ssize_t n;
    do {
        n = recv(fd, out, sizeof(*out), MSG_DONTWAIT | MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return resultForReceiveError(errno);
    if (n == 0 && peerHungUp(fd)) return ReceiveResult::kClosed;
    if (static_cast<size_t>(n) < sizeof(*out)) return ReceiveResult::kTruncated;
    return ReceiveResult::kDatagram;
}

}  // namespace android::binder_internal
