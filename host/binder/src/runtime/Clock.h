// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <chrono>

namespace android::binder_internal {

// The layer's one clock for its timeouts, ticks and retries: steady (never set back), in
// milliseconds. Stamps taken with it are compared with each other only.
class Clock {
public:
    static int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
    }
};

}  // namespace android::binder_internal
