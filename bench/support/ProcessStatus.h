#pragma once

#include <stdint.h>

namespace panelmode::bench {

// Memory figures of this process from /proc/self/status, in KiB (-1 when unreadable).
struct MemoryStatus {
    int64_t peakRssKiB = -1;  // VmHWM
    int64_t rssKiB = -1;      // VmRSS
};

MemoryStatus readMemoryStatus();

}  // namespace panelmode::bench
