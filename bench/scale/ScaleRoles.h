#pragma once

#include <vector>

#include "support/Roles.h"

namespace panelmode::bench {

// The processes of panelmode_scale:
//   host SENDERS REPORTS TIMEOUT_S   PanelMode with CountingPanelService as "panel_native";
//                                    prints READY, then one RESULT line when every report
//                                    arrived (or at the timeout), then waits for its input
//                                    to end
//   reporter ID REPORTS              connects through the library, prints READY, starts
//                                    when its input ends, sends REPORTS view reports
//                                    numbered 0, 1, ... and exits
const std::vector<Role>& scaleRoles();

}  // namespace panelmode::bench
