// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <functional>

#include <utils/Errors.h>

namespace android::binder_internal {

// Starts a detached thread named `name` (at most 15 characters) running `body`. The layer's
// threads run until the process exits. Returns -errno when the thread cannot be created.
status_t startDetachedThread(const char* name, std::function<void()> body);

}  // namespace android::binder_internal
