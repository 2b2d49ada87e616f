// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace panelmode::client {

// libbinder cannot be used in a process forked (without exec) from one that used it: the
// platform's ProcessState aborts such a child. The child also holds a copy of this library's
// connection whose locks another thread of the parent may have held at the fork, and that no
// thread of the child will ever release. So the library keeps such a child away from binder
// and from the connection altogether.
//
// Called at every entry of the library that may reach binder, before any lock is taken. True
// in a forked child of a process in which an earlier call had returned false: the caller must
// then neither use binder nor touch the connection. Otherwise it records that this process
// uses binder from now on, so that its children know. Makes no system call: a pthread_atfork()
// child handler, registered when the library is loaded, sets the flag it reads.
bool forkedFromBinderUser();

// Logs, once per process, that `what` (a report, a lookup, ...) was dropped in a forked child,
// and why. Later calls log nothing.
void logDroppedInChild(const char* what);

}  // namespace panelmode::client
