// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace panelmode::bench {

// The processes of panelmode_scale:
//   host SENDERS REPORTS TIMEOUT_S   PanelMode with CountingPanelService as "panel_native";
//                                    prints READY, then one RESULT line when every report
//                                    arrived (or at the timeout), then waits for its input
//                                    to end
//   reporter ID REPORTS              connects through the library, prints READY, starts
//                                    when its input ends, sends REPORTS view reports
//                                    numbered 0, 1, ... and exits
// ScaleRoles.cpp registers them with the role dispatch of TestRoles.h.
inline constexpr char kScaleHostRole[] = "host";
inline constexpr char kReporterRole[] = "reporter";

}  // namespace panelmode::bench
