// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "PanelMessage.h"

#include <binder/Parcel.h>

#include <panelmode/IPanelService.h>

#include "wire/WireFormat.h"

namespace panelmode::bench {

size_t setValueDatagramSize() {
    // The same parcel as BpPanelService::setValue().
    android::Parcel data;
    data.writeInterfaceToken(IPanelService::descriptor);
    data.writeInt32(0);
    data.writeInt32(0);
    return android::binder_internal::kHeaderSize + data.dataSize();
}

}  // namespace panelmode::bench
