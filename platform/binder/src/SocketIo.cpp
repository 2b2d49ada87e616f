// Moves datagrams over a SOCK_SEQPACKET socket and turns errno values into the results the
// connection classes act on. On the way out, sendMessage() builds one message header and drives
// sendDatagrams(), which splits the data into fragments, and waits for buffer space whenever it
// reports WOULD_BLOCK. On the way in, datagrams are taken singly, peeked at or read in batches,
// without blocking. No state is kept here between calls; the position within a partly sent message
// belongs to the caller.
#define LOG_TAG "HostBinder"

#include "SocketIo.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace android::binder_internal {

namespace {

// The control buffer of a receive has room for this many descriptors, so that a peer that
// passes some is seen to (and they are closed) rather than cut off silently.
constexpr size_t kMaxDescriptorsPerDatagram = 16;

// A datagram of length 0 is either an empty datagram or the end of the connection; the peer's
// hang-up tells which.
bool peerHungUp(int fd) {
    // A timeout of 0 only samples the state. POLLRDHUP has to be requested, while POLLHUP is
    // reported regardless.
    pollfd pfd{fd, POLLRDHUP, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// A reset counts as an ordinary close, so callers log only real failures as errors.
ReceiveResult resultForReceiveError(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return ReceiveResult::kEmpty;
    if (error == ECONNRESET || error == ENOTCONN) return ReceiveResult::kClosed;
    return ReceiveResult::kError;
}

// Closes every descriptor that came with a received datagram; true when there was any.
bool closeDescriptors(msghdr* msg) {
    // The kernel has already installed these descriptors in this process, so any left open here
    // would leak.
    bool any = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The length includes the control header: with a 16-byte header, a cmsg_len of 24 means
        // (24 - 16) / 4 = 2 descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            close(received);
            any = true;
        }
    }
    return any;
}

// Errors meaning that the peer is gone become DEAD_OBJECT, on which ProxyConnection::transact()
// marks the connection dead; others stay plain negative errno values.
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

// Never blocks. *next is the index of the first datagram not yet sent: start it at 0 and, after
// WOULD_BLOCK, call again with the same message and the same *next to resume.
status_t sendDatagrams(int fd, const MessageHeader& message, const uint8_t* data, size_t size,
                       size_t* next) {
    if (size > kMaxDataSize) return FAILED_TRANSACTION;
    const size_t count = datagramCount(size);
    while (*next < count) {
        const size_t offset = *next * kMaxFragmentPayload;
        // Every fragment is full except perhaps the last: kMaxFragmentPayload + 10 bytes go as one
        // full datagram, then one of 10 bytes at offset kMaxFragmentPayload.
        const size_t chunk = std::min(kMaxFragmentPayload, size - offset);
        const bool first = *next == 0;
        DatagramHeader header{};
        header.magic = kWireMagic;
        header.version = kWireVersion;
        // Only the first datagram carries the kind, flags and code. Later ones are kFragment with
        // zeros there, tied to the message by the sequence, total size and offset that each
        // datagram repeats.
        header.kind = static_cast<uint16_t>(first ? message.kind : MessageKind::kFragment);
        header.flags = first ? message.flags : 0;
        header.codeOrStatus = first ? message.codeOrStatus : 0;
        header.sequence = message.sequence;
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
            // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends
            // the process by default; with it the send fails with EPIPE.
            sent = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return WOULD_BLOCK;
            return statusForSendError(errno);
        }
        // A SOCK_SEQPACKET datagram is sent whole or not at all.
        if (static_cast<size_t>(sent) != sizeof(header) + chunk) return FAILED_TRANSACTION;
        // Advanced only after a whole datagram has gone, so an early return neither skips nor
        // repeats one.
        ++*next;
    }
    return NO_ERROR;
}

status_t sendMessage(int fd, MessageKind kind, uint32_t flags, int32_t codeOrStatus,
                     uint32_t sequence, const uint8_t* data, size_t size) {
    const MessageHeader header{kind, flags, codeOrStatus, sequence};
    size_t next = 0;
    for (;;) {
        const status_t status = sendDatagrams(fd, header, data, size, &next);
        if (status != WOULD_BLOCK) return status;
        pollfd writable{fd, POLLOUT, 0};
        // Waits without a timeout. A hang-up or shutdown() also ends the poll, and the next send
        // attempt then reports the error; an interrupted poll simply tries again.
        if (poll(&writable, 1, -1) < 0 && errno != EINTR) return -errno;
    }
}

ReceiveResult receiveDatagram(int fd, uint8_t* buffer, size_t capacity, size_t* outSize) {
    iovec iov{buffer, capacity};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for the descriptors a message could declare; today none does.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(kMaxDescriptorsPerDatagram * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return resultForReceiveError(errno);
    // Done before any result is chosen, so the descriptors are closed on every path below.
    const bool undeclared = closeDescriptors(&msg);
    // The end of the connection, or an empty datagram from a peer that is still there.
    if (n == 0 && !undeclared && peerHungUp(fd)) return ReceiveResult::kClosed;
    if (undeclared || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        return ReceiveResult::kTruncated;
    }
    *outSize = static_cast<size_t>(n);
    return ReceiveResult::kDatagram;
}

// Leaves the datagram queued, so the next receive returns it in full. Only the header's bytes are
// copied, however long the datagram is; a shorter one, including an empty one from a live peer, is
// kTruncated.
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

size_t receiveDatagrams(int fd, uint8_t* buffers, size_t capacity, size_t count,
                        ReceivedDatagram* out, ReceiveResult* why) {
    constexpr size_t kMaxBatch = 64;
    // Limits the arrays on the stack: a request for 100 takes at most 64. The buffer needs count *
    // capacity bytes, with slot 2 starting at 2 * capacity.
    count = std::min(count, kMaxBatch);
    iovec iov[kMaxBatch];
    mmsghdr messages[kMaxBatch];
    for (size_t i = 0; i < count; ++i) {
        iov[i] = iovec{buffers + i * capacity, capacity};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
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
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        const size_t size = messages[i].msg_len;
        // At the end of the connection every remaining slot reads as length 0.
        if (size == 0 && peerHungUp(fd)) {
            // With i above 0 the datagrams before the end are returned and *why is left alone; the
            // next call finds the end in slot 0 and reports it.
            if (i == 0) *why = ReceiveResult::kClosed;
            return i;
        }
        // A cut-off datagram keeps its slot instead of ending the batch, so the caller can still
        // use the whole ones before it, as ServerConnection::onEvent() does.
        const bool truncated = (messages[i].msg_hdr.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
        out[i] = ReceivedDatagram{truncated ? ReceiveResult::kTruncated : ReceiveResult::kDatagram,
                                  size};
    }
    if (n == 0) *why = ReceiveResult::kEmpty;
    return static_cast<size_t>(n);
}

}  // namespace android::binder_internal
