// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "Datagram.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace panelmode::bench {

// This socket type keeps message boundaries and is connected, so a receiver sees the peer's close.
// On failure neither holder is touched.
bool makeSeqpacketPair(UniqueFd* first, UniqueFd* second) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    first->reset(fds[0]);
    second->reset(fds[1]);
    return true;
}

bool setReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    // Whole seconds and the rest are split: 1500 ms becomes 1 s and 500000 us. A timeout of zero
    // would mean waiting without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

bool sendDatagram(int fd, const void* data, size_t size) {
    ssize_t sent;
    do {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end
        // the process.
        sent = send(fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0 && static_cast<size_t>(sent) == size;
}

long receiveDatagram(int fd, void* buffer, size_t capacity) {
    ssize_t received;
    do {
        received = recv(fd, buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<long>(received);
}

}  // namespace panelmode::bench
