// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The calls with which the sources of video state report it, from any process that loads the
// library. Each sends one report to the host's "panel_native" service, one-way, and returns at
// once; a report that cannot be delivered (no host right now) is dropped. `state` is passed on
// unchanged: the host reads 0 as off and anything else as on.
//
// Each process remembers the last state asked for each kind, delivered or not, and brings a
// host that has not heard from it yet (the first one reached, a new one after the host died, a
// re-created service object) up to date: the first report to it re-sends the other kinds'
// remembered states that are not 0 before itself. See PanelModeService.h.
//
// In the host process the report reaches the arbiter directly, on the caller's thread, and the
// host's callback may run before the call returns.

namespace panelmode {

// Surface-view video. Every call is sent.
void iPanelNotifyViewVideoState(int state);

// Surface-texture video. A call that repeats the state last sent to the current host is
// neither logged nor sent. Calls may overlap on several threads, except inside the host process
// itself, where they must not.
void iPanelNotifyTextureVideoState(int state);

// The compositor composes a single layer. Every call is sent.
void iPanelNotifySfSingleLayer(int state);

}  // namespace panelmode
