// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The calls with which the sources of video state report it, from any process that loads the
// library. Each sends one report to the host's "panel_native" service, one-way, and returns at
// once, never waiting for the host. `state` is passed on unchanged: the host reads 0 as off and
// anything else as on. They return nothing (inside the library, the connection says what became
// of each report).
//
// A report that cannot be delivered now (the host is busy, dead, or not there yet) is not lost:
// each process keeps the newest state of each kind, and it goes to the host as soon as the host
// can take it, or to the next host that registers, with no further report. A newer report of a
// kind replaces the one waiting. A host that has not heard from this process (the first one
// reached, a new one after the host died, a re-created service object) is first re-sent the
// remembered states that are not 0.
//
// In the host process the report reaches the arbiter directly, on the caller's thread, and the
// host's callback may run before the call returns.

namespace panelmode {

// Surface-view video. Every call is sent.
void iPanelNotifyViewVideoState(int state);

// Surface-texture video. A call that repeats the state last handed to the current host (not
// one the transport refused) is neither logged nor sent. Calls may overlap on several threads,
// except inside the host process itself, where they must not.
void iPanelNotifyTextureVideoState(int state);

// The compositor composes a single layer. Every call is sent.
void iPanelNotifySfSingleLayer(int state);

}  // namespace panelmode
