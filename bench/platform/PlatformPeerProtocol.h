// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

// How panelmode_bench drives the platform peer (panelmode_platform_peer, built on the platform's
// own libbinder): the same report paths as the host binder layer's benchmarks, over the
// platform's RPC transport. The peer's processes:
//   kCountHostRole BATCH    a PanelMode host whose callback counts the reports and sends the
//                           count (uint64) on fd 3 after each BATCH of them
//   kPanelHostRole SIZE     a PanelMode host whose callback sends each new state (int32, in a
//                           datagram of SIZE bytes) on fd 3
//   kDriverRole COUNT_DIR   the reporting client: takes Commands on kCommandFd, runs them and
//                           answers each with a Result. It reports with the library's client
//                           (PanelModeService) to the panel host, whose service directory is
//                           its BINDER_SERVICE_DIR, and with a proxy of the count host found in
//                           COUNT_DIR; the count host's fd 3 is its kAckFd, the panel host's
//                           its kCallbackFd.
// Every process says READY on its standard output when it serves, and ends when its standard
// input closes.
namespace panelmode::bench::platform_peer {

inline constexpr char kCountHostRole[] = "platform-count-host";
inline constexpr char kPanelHostRole[] = "platform-panel-host";
inline constexpr char kDriverRole[] = "platform-driver";

inline constexpr int kCommandFd = 3;
inline constexpr int kAckFd = 4;
inline constexpr int kCallbackFd = 5;

enum Operation : uint32_t {
    // `count` one-way setValue() calls to the count host (each flips the view state), then the
    // wait for the count host's acknowledgement of all of them; `count` is a multiple of its
    // BATCH.
    kOneWaySetValue = 1,
    // `count` times: iPanelNotifyViewVideoState() with a new state, then the wait for the panel
    // host's callback to tell it.
    kReportToCallback = 2,
    // `count` pingBinder() round trips to the count host.
    kPing = 3,
};

struct Command {
    uint32_t operation;
    uint32_t count;
};

struct Result {
    int32_t status;  // 0, or what failed (a status_t, or -1 for a wrong acknowledgement)
    uint32_t reserved;
    uint64_t elapsedNs;  // the driver's own time for the whole command
};

}  // namespace panelmode::bench::platform_peer
