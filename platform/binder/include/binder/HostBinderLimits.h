// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// HOST BUILDS ONLY. Settings of the host binder layer that the platform's libbinder does not
// have (the driver's limits are fixed in the kernel). A host daemon or a test may call them;
// code that is also built for a device must not.

#include <stddef.h>
#include <stdint.h>

namespace android::host_binder {

// The most bytes this process holds for incoming messages (complete ones waiting to run and
// ones still being assembled), across all its connections. At the bound the layer stops
// reading sockets until memory is given back. Default 8 MiB, or $BINDER_HOST_MEMORY_LIMIT
// (bytes) when set when the layer starts; at least 1 MiB + 64 KiB (one message of the largest
// size and one datagram), so smaller values are raised to that. Takes effect at once.
void setIncomingMemoryLimit(size_t bytes);
size_t incomingMemoryLimit();

// How long a message whose first datagram arrived may wait for the rest: past it the message
// is dropped and its connection closed (logged). Default 10 s, or
// $BINDER_HOST_INCOMPLETE_TIMEOUT_MS when set when the layer starts.
void setIncompleteMessageTimeout(int64_t milliseconds);
int64_t incompleteMessageTimeout();

}  // namespace android::host_binder
