#define LOG_TAG "HostBinder"

#include "SocketIo.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

namespace android::binder_internal {

namespace {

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

}  // namespace

status_t sendMessage(int fd, MessageKind kind, uint32_t flags, int32_t codeOrStatus,
                     uint32_t sequence, const uint8_t* data, size_t size) {
    if (size > kMaxDataSize) return FAILED_TRANSACTION;

    size_t offset = 0;
    do {
        const size_t chunk = std::min(kMaxFragmentPayload, size - offset);
        const bool first = offset == 0;
        DatagramHeader header{};
        header.magic = kWireMagic;
        header.version = kWireVersion;
        header.kind = static_cast<uint16_t>(first ? kind : MessageKind::kFragment);
        header.flags = first ? flags : 0;
        header.codeOrStatus = first ? codeOrStatus : 0;
        header.sequence = sequence;
        header.totalSize = static_cast<uint32_t>(size);
        header.offset = static_cast<uint32_t>(offset);
        header.payloadSize = static_cast<uint32_t>(chunk);

        iovec iov[2] = {
                {&header, sizeof(header)},
                {const_cast<uint8_t*>(data) + offset, chunk},
        };
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = chunk > 0 ? 2 : 1;

        ssize_t sent;
        do {
            sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) return statusForSendError(errno);
        // A SOCK_SEQPACKET datagram is sent whole or not at all.
        if (static_cast<size_t>(sent) != sizeof(header) + chunk) return FAILED_TRANSACTION;
        offset += chunk;
    } while (offset < size);
    return NO_ERROR;
}

ReceiveResult receiveDatagram(int fd, uint8_t* buffer, size_t capacity, size_t* outSize) {
    iovec iov{buffer, capacity};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveResult::kEmpty;
        if (errno == ECONNRESET || errno == ENOTCONN) return ReceiveResult::kClosed;
        return ReceiveResult::kError;
    }
    if (n == 0) {
        // The end of the connection, or an empty datagram from a peer that is still there.
        pollfd pfd{fd, POLLRDHUP, 0};
        if (poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP)) != 0) {
            return ReceiveResult::kClosed;
        }
    }
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return ReceiveResult::kTruncated;
    *outSize = static_cast<size_t>(n);
    return ReceiveResult::kDatagram;
}

}  // namespace android::binder_internal
