// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include <utils/Errors.h>

namespace android::binder_internal {

// The directory holding the service sockets: $BINDER_SERVICE_DIR when set and not empty, else
// /tmp/binder-<euid>.
std::string serviceDirectoryPath();

// Finds the service directory, creating it (mode 0700) when missing, and checks that it is
// safe to use: an absolute path naming a real directory (not a symbolic link), owned by this
// process's effective user, not writable by group or others. Logs the reason and returns
// PERMISSION_DENIED (or -errno when it cannot be created or examined) otherwise.
status_t openServiceDirectory(std::string* outPath);

// The socket address of `path`; false when the path does not fit in sun_path.
bool makeSocketAddress(const std::string& path, sockaddr_un* outAddress, socklen_t* outLength);

}  // namespace android::binder_internal
