// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

#include "wire/WireFormat.h"

namespace android::binder_internal {

// The one place where the layer puts a message on a socket. Sends the datagrams of a message
// (split as WireFormat.h describes) from datagram *next on, without blocking, and advances
// *next past each datagram sent. The first datagram (index 0) carries the `fdCount` file
// descriptors `fds` (SCM_RIGHTS) and declares them; they stay the caller's (the kernel gives
// the receiver copies) and must stay open until that datagram is sent. Returns NO_ERROR when
// the last datagram is sent, WOULD_BLOCK when the socket's buffer is full (resume from *next
// once it is writable), DEAD_OBJECT when the peer has gone, FAILED_TRANSACTION for data above
// kMaxDataSize or more than kMaxFileDescriptors descriptors (nothing is sent), or another
// -errno (-EBADF: a descriptor is not open). The caller serialises senders on one socket, so
// that the datagrams of two messages never interleave.
status_t sendDatagrams(int fd, const MessageHeader& header, const uint8_t* data, size_t size,
                       size_t* next, const int* fds = nullptr, size_t fdCount = 0);

// Sends one whole message, waiting (poll) while the socket's buffer is full: for tests and
// tools that own a socket. The layer itself never waits to send.
status_t sendMessage(int fd, MessageKind kind, uint32_t flags, int32_t codeOrStatus,
                     uint32_t sequence, const uint8_t* data, size_t size, const int* fds = nullptr,
                     size_t fdCount = 0);

// The outcome of one non-blocking receive.
enum class ReceiveResult {
    kDatagram,   // *outSize bytes were received (perhaps 0: an empty datagram)
    kEmpty,      // nothing to read now
    kClosed,     // the peer closed the connection (or it was reset)
    kTruncated,  // a datagram larger than `capacity`, ancillary data that did not fit (the
                 // kernel drops what does not) or that is not file descriptors
    kError,      // another error; errno tells which
};

// Receives one datagram without blocking. File descriptors that came with it (SCM_RIGHTS,
// close-on-exec) go to *outFds; on any result but kDatagram none are kept (those received are
// closed), so a refused datagram leaks nothing.
ReceiveResult receiveDatagram(int fd, uint8_t* buffer, size_t capacity, size_t* outSize,
                              std::vector<base::unique_fd>* outFds);
// The same where no descriptors are expected: a datagram that carries some is kTruncated.
ReceiveResult receiveDatagram(int fd, uint8_t* buffer, size_t capacity, size_t* outSize);

// The outcome of one datagram of receiveDatagrams().
struct ReceivedDatagram {
    ReceiveResult result = ReceiveResult::kDatagram;  // kDatagram or kTruncated, as above
    size_t size = 0;                                  // for kDatagram
    std::vector<base::unique_fd> fds;  // for kDatagram: the file descriptors that came with it
};

// The most datagrams one receiveDatagrams() takes.
inline constexpr size_t kMaxDatagramsPerReceive = 8;

// Receives, in one system call and without blocking, up to `count` datagrams (at most
// kMaxDatagramsPerReceive): datagram i goes to buffers[i] (`capacity` bytes each), its outcome to
// out[i]. Returns how many were taken. When that is fewer than `count`, *why says why: kEmpty
// (no more waited), kClosed (the connection ended after the last one taken), or, when none was
// taken, kError (errno tells which). Every descriptor received is in out[] (none on a kTruncated
// one, whose descriptors are closed), so that no path leaks one.
size_t receiveDatagrams(int fd, uint8_t* const* buffers, size_t capacity, size_t count,
                        ReceivedDatagram* out, ReceiveResult* why);

// Looks at the header of the next datagram without taking it: kDatagram with *out filled when
// a whole header waits, kEmpty, kClosed, kError; kTruncated for a datagram shorter than a
// header (the receive that takes it refuses it).
ReceiveResult peekHeader(int fd, DatagramHeader* out);

// Whether a datagram waits to be read (one system call, nothing taken).
bool hasPendingDatagram(int fd);

}  // namespace android::binder_internal
