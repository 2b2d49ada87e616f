// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace android::binder_internal {

// Incoming calls against the end of the process. exit() destroys the process's static objects
// (an interface's descriptor, a service's tables) while binder threads may still be running
// calls that use them. Armed when the process starts serving, the gate's exit handler runs
// before those destructors (exit handlers run in the reverse order of their registration, and
// the objects were built earlier, when their libraries were loaded): it closes the gate, so
// that no call starts any more, and waits, bounded, for the calls already running to return.
class ExitGate {
public:
    // Registers the exit handler once; later calls do nothing.
    static void arm();

    // Around one incoming call on a binder thread. enter() is false once the process is
    // exiting: the call must not run (and leave() is not called).
    static bool enter();
    static void leave();
};

}  // namespace android::binder_internal
