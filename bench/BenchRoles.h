// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The peer processes of panelmode_bench. Each gets a socket as its fd 3 and its arguments as
// decimal numbers:
//   panel-host SIZE        PanelMode host; its video callback sends the new state to fd 3 in a
//                          datagram of SIZE bytes
//   count-host BATCH       PanelMode host; counts its callbacks and sends the count (uint64) to
//                          fd 3 after every BATCH of them
//   raw-echo SIZE          sends every datagram of fd 3 back
//   raw-sink SIZE BATCH    counts the datagrams of fd 3 and sends the count after every BATCH
// Each prints READY once it serves, and ends when its standard input closes.
// panel-host's notification carries the state as an int32 at offset 0; the acknowledgements of
// count-host and raw-sink carry the count as a uint64.
//
// BenchRoles.cpp registers them with the role dispatch of TestRoles.h; Peers.cpp starts them.

namespace panelmode::bench {

inline constexpr char kPanelHostRole[] = "panel-host";
inline constexpr char kCountHostRole[] = "count-host";
inline constexpr char kRawEchoRole[] = "raw-echo";
inline constexpr char kRawSinkRole[] = "raw-sink";

}  // namespace panelmode::bench
