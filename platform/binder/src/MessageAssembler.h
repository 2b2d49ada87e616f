#pragma once

#include <stdint.h>

#include "MessageDecoder.h"
#include "WireFormat.h"

namespace android::binder_internal {

// Joins the datagrams of one connection into messages. Each side expects one kind of message
// (a server transactions, a client replies). Pure: no I/O, no locking; one connection's reader
// owns it.
class MessageAssembler {
public:
    explicit MessageAssembler(MessageKind expected) : mExpected(expected) {}

    // Adds a decoded datagram. On kNone, *complete tells whether a whole message is ready for
    // take(). After an error the connection is unusable and must be closed.
    DecodeError add(const Datagram& datagram, bool* complete);

    // The message completed by the last add().
    Message take();

    MessageKind expected() const { return mExpected; }

    // True between the first and the last datagram of a message.
    bool inProgress() const { return mInProgress; }

private:
    const MessageKind mExpected;
    bool mInProgress = false;
    Message mMessage;
    uint32_t mTotalSize = 0;
};

}  // namespace android::binder_internal
