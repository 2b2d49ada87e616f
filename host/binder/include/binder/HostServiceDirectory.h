// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// HOST BUILDS ONLY. Where the host binder layer keeps its service sockets (the platform's
// service manager has no such directory). A host tool may print it; code that is also built
// for a device must not use it.

#include <string>

#include <utils/Errors.h>

namespace android::host_binder {

// The service directory that this process's service manager uses now: $BINDER_SERVICE_DIR when
// it is set and not empty; else $XDG_RUNTIME_DIR/binder when XDG_RUNTIME_DIR names a directory
// owned by this process's effective user; else /tmp/binder-<euid>. Resolved again at every call,
// as every operation of the service manager does; whether the directory is safe to use is
// checked when it is used (refusals are logged then).
std::string serviceDirectory();

// Whether the service directory can be used now (creating it when missing, as any use does):
// NO_ERROR, or the status of the refusal with its reason in `*outReason`, the text the layer
// logs when it refuses the directory. Logs nothing.
status_t checkServiceDirectory(std::string* outReason);

}  // namespace android::host_binder
