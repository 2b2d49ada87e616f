#pragma once

namespace panelmode::bench {

// Sends every log line of this process to a logger that drops it, with the minimum priority
// lowered to DEBUG: the library formats each line it logs, as on a device, and nothing is
// written, so that terminal or logd speed never shows in a figure.
void installNullLogger();

}  // namespace panelmode::bench
