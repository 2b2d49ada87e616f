// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

namespace panelmode::bench {

// Memory figures of this process from /proc/self/status, in KiB (-1 when unreadable).
struct MemoryStatus {
    int64_t peakRssKiB = -1;  // VmHWM
    int64_t rssKiB = -1;      // VmRSS
};

MemoryStatus readMemoryStatus();

// CPU time and context switches of this process so far (getrusage).
struct CpuUsage {
    int64_t cpuMicros = 0;          // user plus system
    int64_t voluntarySwitches = 0;  // the process waited
    int64_t involuntarySwitches = 0;
};

CpuUsage readCpuUsage();

}  // namespace panelmode::bench
