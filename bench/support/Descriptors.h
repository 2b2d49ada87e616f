// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The benchmarks hold their descriptors in libbase's holder, as the host binder layer does.
#include <android-base/unique_fd.h>

namespace panelmode::bench {

using UniqueFd = android::base::unique_fd;

}  // namespace panelmode::bench
