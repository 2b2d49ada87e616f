#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include <utils/Errors.h>

#include "UniqueFd.h"
#include "WireFormat.h"

namespace android::binder_internal {

// Sends one message on a connected SOCK_SEQPACKET socket, split into datagrams as WireFormat.h
// describes, with `fdCount` file descriptors (`fds`) attached to the first datagram. The
// descriptors stay the caller's: the kernel gives the receiver copies. Blocks while the
// socket's send buffer is full. The caller serialises senders on one socket, so that the
// datagrams of two messages never interleave. Returns NO_ERROR, DEAD_OBJECT when the peer has
// gone, FAILED_TRANSACTION for data above kMaxDataSize or more than kMaxFileDescriptors
// descriptors (nothing is sent), or another -errno (-EBADF: a descriptor is not open).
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
                              std::vector<UniqueFd>* outFds);
// The same where no descriptors are expected: a datagram that carries some is kTruncated.
ReceiveResult receiveDatagram(int fd, uint8_t* buffer, size_t capacity, size_t* outSize);

// One datagram of those receiveDatagrams() took.
struct ReceivedDatagram {
    ReceiveResult result;       // kDatagram or kTruncated, as receiveDatagram() tells them
    size_t size = 0;            // for kDatagram
    std::vector<UniqueFd> fds;  // for kDatagram: the file descriptors that came with it
};

// Receives, in one system call and without blocking, the datagrams waiting on `fd`, at most
// `count`: datagram i goes to `buffers + i * capacity`, its outcome to out[i]. Returns how many
// were taken; 0 when none was, with the reason (kEmpty, kClosed or kError) in *why. When the
// connection ends after some datagrams, those are returned and the end shows at the next call.
size_t receiveDatagrams(int fd, uint8_t* buffers, size_t capacity, size_t count,
                        ReceivedDatagram* out, ReceiveResult* why);

}  // namespace android::binder_internal
