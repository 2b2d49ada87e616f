// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

namespace android::binder_internal {

// A socket watched by the IoLoop: a listening socket, the client end of a proxy, or the
// outgoing side of a server connection.
class Channel {
public:
    virtual ~Channel() = default;

    virtual int fd() const = 0;

    // Called on the I/O thread when the socket is ready as asked (readable, writable, hung up).
    // The handler must never block.
    virtual void onEvent(uint32_t epollEvents) = 0;

    // Called on the I/O thread a few times a second (see IoLoop::kTickMs) while the loop has
    // reasons to tick: for timeouts and checks that no socket event brings.
    virtual void onTick(int64_t /*nowMs*/) {}

    // The handler ran out of memory (std::bad_alloc): the channel gives up what it was doing,
    // so that the process goes on.
    virtual void onOutOfMemory() {}

    // The id the IoLoop gave this channel (0 until added). Set once, before the loop can call
    // onEvent(); read only afterwards.
    uint64_t channelId() const { return mChannelId; }
    void setChannelId(uint64_t id) { mChannelId = id; }

private:
    uint64_t mChannelId = 0;
};

}  // namespace android::binder_internal
