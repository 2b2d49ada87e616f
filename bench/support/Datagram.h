// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <chrono>

#include "Descriptors.h"

namespace panelmode::bench {

// A connected pair of AF_UNIX SOCK_SEQPACKET sockets, both close-on-exec.
bool makeSeqpacketPair(UniqueFd* first, UniqueFd* second);

// Makes a blocking receive on `fd` give up after `timeout`, so that every wait for a peer is
// bounded.
bool setReceiveTimeout(int fd, std::chrono::milliseconds timeout);

// Sends one datagram; false when it could not be sent whole.
bool sendDatagram(int fd, const void* data, size_t size);

// Receives one datagram, blocking up to the socket's receive timeout. Returns its size, 0 when
// the peer closed the connection, or -1 on a timeout or an error.
long receiveDatagram(int fd, void* buffer, size_t capacity);

}  // namespace panelmode::bench
