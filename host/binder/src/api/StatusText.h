// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <string>

#include <utils/Errors.h>

namespace android::binder_internal {

// The name of a status code of <utils/Errors.h> ("DEAD_OBJECT"), or null when it has none.
// The layer's log lines and the host tools name codes with this one table.
const char* statusName(status_t status);

// The name of a status code for log lines ("DEAD_OBJECT"), or its number when it has none.
// (Debian's libutils declares statusToString() but does not provide it.)
std::string statusText(status_t status);

}  // namespace android::binder_internal
