// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace android::binder_internal {

// The layer's state does not survive fork(): a child gets none of its threads, and copies of
// locks that those threads may have held. As the platform's libbinder does, a process forked
// (without exec) from one that used the layer is refused its use (ProcessState::self() ends
// it), and the layer's exit handlers do nothing in it.

// Records that this process uses the layer, before its first use: ProcessState's creation.
void markLayerUsed();

// True in a process forked, without exec, from one that had called markLayerUsed(). Makes no
// system call: a pthread_atfork() child handler, registered when the layer is loaded, sets it.
bool isForkedChild();

}  // namespace android::binder_internal
