// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

namespace panelmode::bench {

// The size of the datagram that carries one IPanelService::setValue() call over the host
// binder layer: the layer's header plus the parcel BpPanelService::setValue() writes. The raw
// socket baselines send datagrams of exactly this size.
size_t setValueDatagramSize();

}  // namespace panelmode::bench
