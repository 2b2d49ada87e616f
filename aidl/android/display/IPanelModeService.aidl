// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

/*
 * The interface of the host's "panel_native" service, as the AIDL description of the
 * hand-written panelmode::IPanelService. Both are the same on the wire: the descriptor
 * "android.display.IPanelModeService", setValue() as the one-way transaction
 * FIRST_CALL_TRANSACTION (1), and its data the interface token followed by kind and state as
 * two int32.
 */
package android.display;

interface IPanelModeService {
    /**
     * Reports `state` (0 off, anything else on) for the source `kind` (0 surface-view video,
     * 1 surface-texture video, 2 single-layer composition).
     */
    oneway void setValue(int kind, int state);
}
