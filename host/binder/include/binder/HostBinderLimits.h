// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// HOST BUILDS ONLY. Settings of the host binder layer that the platform's libbinder does not
// have (the driver's limits are fixed in the kernel). A host daemon or a test may call them;
// code that is also built for a device must not.

#include <stddef.h>
#include <stdint.h>

namespace android::host_binder {

// The most bytes this process holds for incoming messages of several datagrams (each counted
// whole from its first datagram until it has run: in assembly, waiting for its turn, a two-way
// call's data), across all its connections. A connection holds at most one such message for
// reading; at the bound the layer stops taking new ones until memory is given back, and the
// connections waiting resume fewest bytes held first. A message of one datagram counts nothing
// and is always taken at once (it is handled from the receiving thread's own buffer). Default
// 8 MiB, or $BINDER_HOST_MEMORY_LIMIT (bytes) when set when the layer starts; at least 1 MiB +
// 64 KiB, so smaller values are raised to that. Takes effect at once.
void setIncomingMemoryLimit(size_t bytes);
size_t incomingMemoryLimit();

// The most file descriptors this process holds in incoming messages (from their receive until
// the message has run or is dropped: in assembly, waiting for its turn, a reply not yet handed
// over), across all its connections. One connection holds at most half of the bound less its
// last eighth; that eighth is kept for connections that hold at most 4 descriptors (a dump's
// pipe). A connection whose message would pass the bound or its share, or reach into the
// reserve holding more, is closed (one ERROR line naming its pid and uid), and its descriptors
// with it. Default: a quarter of the
// soft RLIMIT_NOFILE when the layer starts, or $BINDER_HOST_DESCRIPTOR_LIMIT when set then;
// 0 sets the default again. Takes effect at once.
void setIncomingDescriptorLimit(size_t count);
size_t incomingDescriptorLimit();

// How long a message whose first datagram arrived may wait for the rest: past it the message
// is dropped and its connection closed (logged). Default 10 s, or
// $BINDER_HOST_INCOMPLETE_TIMEOUT_MS when set when the layer starts.
void setIncompleteMessageTimeout(int64_t milliseconds);
int64_t incompleteMessageTimeout();

}  // namespace android::host_binder
