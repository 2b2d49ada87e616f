// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <binder/ProcessState.h>
#include <utils/StrongPointer.h>

namespace android {

namespace binder_internal {
class CallingIdentityScope;
}  // namespace binder_internal

// The binder state of one thread: who is calling while an incoming call is dispatched on it.
class IPCThreadState {
public:
    static IPCThreadState* self();

    sp<ProcessState> process();

    // The sender of the call being dispatched on this thread (from the socket's credentials);
    // this process itself outside a dispatch.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    // Makes this process the caller until restoreCallingIdentity() with the returned token.
    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    // Messages are sent as soon as they are written: nothing to flush.
    void flushCommands();

    // Makes this thread a binder thread serving incoming calls; does not return.
    void joinThreadPool(bool isMain = true);

private:
    friend class binder_internal::CallingIdentityScope;

    IPCThreadState();
    ~IPCThreadState();
    IPCThreadState(const IPCThreadState&) = delete;
    IPCThreadState& operator=(const IPCThreadState&) = delete;

    pid_t mCallingPid;
    uid_t mCallingUid;
};

}  // namespace android
