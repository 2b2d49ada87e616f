#pragma once

// The calls with which the sources of video state report it, from any process that loads the
// library. Each sends one report to the host's "panel_native" service, one-way, and returns at
// once; a report that cannot be delivered (no host right now) is dropped. `state` is passed on
// unchanged: the host reads 0 as off and anything else as on.
//
// In the host process the report reaches the arbiter directly, on the caller's thread, and the
// host's callback may run before the call returns.

namespace panelmode {

// Surface-view video. Every call is sent.
void iPanelNotifyViewVideoState(int state);

// Surface-texture video. A call that repeats the state last sent to the current host is
// neither logged nor sent; calls of this function must not overlap within one process.
void iPanelNotifyTextureVideoState(int state);

// The compositor composes a single layer. Every call is sent.
void iPanelNotifySfSingleLayer(int state);

}  // namespace panelmode
