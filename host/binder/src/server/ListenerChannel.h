// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <utils/StrongPointer.h>

#include "runtime/IoLoop.h"

namespace android::binder_internal {

// The listening socket of one registered service. The I/O thread accepts each connection and
// hands it, with the peer's credentials, to the binder threads as a ServerConnection to the
// registered object.
//
// When the process is out of descriptors, a listener that kept polling would wake the loop
// again and again for the same waiting connection. Instead it uses the process's reserve
// descriptor to take that connection and close it at once (the client sees the end and finds
// no service), stops watching the socket while no descriptor is free, and tries again on the
// next tick; one line says when such an episode begins and one when it ends, after a whole
// tick in which connections were accepted and none was refused.
class ListenerChannel : public Channel {
public:
    ListenerChannel(base::unique_fd fd, sp<BBinder> target, std::string serviceName);
    ~ListenerChannel() override;

    int fd() const override { return mFd.get(); }
    void onEvent(uint32_t epollEvents) override;
    void onTick(int64_t nowMs) override;

private:
    void acceptWaiting();
    // Out of descriptors: refuses what waits and stops watching until the next tick.
    void refuseWaiting(int error);

    const base::unique_fd mFd;  // non-blocking
    const sp<BBinder> mTarget;
    const std::string mServiceName;

    // Used by the I/O thread only.
    bool mExhausted = false;  // in an episode of descriptor exhaustion
    unsigned mRefused = 0;    // connections refused in the episode
    // In an episode, since the last tick: a connection was accepted; the process ran out again.
    bool mAcceptedInTick = false;
    bool mFailedInTick = false;
};

}  // namespace android::binder_internal
