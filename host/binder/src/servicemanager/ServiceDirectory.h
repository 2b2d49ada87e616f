// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include <utils/Errors.h>

namespace android::binder_internal {

// The directory holding the service sockets: $BINDER_SERVICE_DIR when set and not empty; else
// $XDG_RUNTIME_DIR/binder when XDG_RUNTIME_DIR is an absolute path naming a directory owned by
// this process's effective user (a directory of the user's own, private by design); else
// /tmp/binder-<euid>. `*isDefault` (when not null) tells whether BINDER_SERVICE_DIR chose it.
std::string serviceDirectoryPath(bool* isDefault = nullptr);

// Finds the service directory, creating it (mode 0700) when missing, and checks that it is
// safe to use, that no other user can take it: an absolute path whose parent directory is not
// writable by others unless it has the sticky bit (or another user could rename the directory
// and put one of theirs in its place), naming a real directory (not a symbolic link), owned by
// this process's effective user, not writable by group or others. Logs the reason and returns
// PERMISSION_DENIED (or -errno when it cannot be created or examined) otherwise; for the
// default directory owned by another user, the line also says how to choose another one.
// A refusal is logged once while it lasts (again when its reason changes, or after the
// directory was usable).
status_t openServiceDirectory(std::string* outPath);

// The same check, logging nothing: the reason of a refusal goes to `*outReason`.
status_t checkServiceDirectory(std::string* outPath, std::string* outReason);

// The socket address of `path`; false when the path does not fit in sun_path.
bool makeSocketAddress(const std::string& path, sockaddr_un* outAddress, socklen_t* outLength);

}  // namespace android::binder_internal
