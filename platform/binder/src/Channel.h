#pragma once

#include <stddef.h>
#include <stdint.h>

namespace android::binder_internal {

// The I/O thread's receive buffer holds this many datagrams of the largest size
// (kMaxDatagramSize), one after the other, so that a handler can take several in one call.
inline constexpr size_t kScratchDatagrams = 16;

// A socket watched by the IoLoop: a listening socket, the server end of a connection or the
// client end of a proxy.
class Channel {
public:
    virtual ~Channel() = default;

    virtual int fd() const = 0;

    // Called on the I/O thread when the socket is readable or has hung up. `scratch` is the
    // I/O thread's receive buffer, `scratchSize` (kScratchDatagrams * kMaxDatagramSize) bytes;
    // the handler must never block.
    virtual void onEvent(uint32_t epollEvents, uint8_t* scratch, size_t scratchSize) = 0;

    // The id the IoLoop gave this channel (0 until added). Set once, before the loop can call
    // onEvent(); read only afterwards.
    uint64_t channelId() const { return mChannelId; }
    void setChannelId(uint64_t id) { mChannelId = id; }

private:
    uint64_t mChannelId = 0;
};

}  // namespace android::binder_internal
