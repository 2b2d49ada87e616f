// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <chrono>
#include <string>

#include "ChildProcess.h"

namespace panelmode::test {

// How a child forked without exec ended: "EXITED <code>", "SIGNALED <signal>", "HUNG" (still
// running when the wait ended: it was killed), or "NOT FORKED <errno>".
using ForkOutcome = std::string;

// Forks this process without exec and runs `body` in the child, which then ends with
// _exit(0) if `body` returns. For the roles that check what a forked child of a binder user
// does, and only those: everywhere else a process that used binder starts others with
// fork+exec. Waits up to `timeout` for the child's end; a child still running then is killed
// (SIGKILL) and reaped.
ForkOutcome forkAndWait(void (*body)(), std::chrono::milliseconds timeout);

// What to add to the environment of a role that calls forkAndWait(): under AddressSanitizer,
// LeakSanitizer's check at a child's exit() still counts the parent's other threads, whose
// stacks it cannot scan, and reports what they hold as leaked; the role goes without it.
Environment forkingRoleEnvironment();

}  // namespace panelmode::test
