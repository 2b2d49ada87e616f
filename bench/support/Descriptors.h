// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The benchmarks hold their descriptors in the host binder layer's holder.
#include <runtime/UniqueFd.h>

namespace panelmode::bench {

using android::binder_internal::UniqueFd;

}  // namespace panelmode::bench
