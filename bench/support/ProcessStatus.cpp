// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "ProcessStatus.h"

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

namespace panelmode::bench {

MemoryStatus readMemoryStatus() {
    MemoryStatus status;
    FILE* file = fopen("/proc/self/status", "re");
    if (file == nullptr) return status;
    char line[256];
    while (fgets(line, sizeof(line), file) != nullptr) {
        long long value = 0;
        // sscanf() returns 1 only on the line with this label, so a figure whose line is absent
        // stays at -1.
        if (sscanf(line, "VmHWM: %lld kB", &value) == 1) status.peakRssKiB = value;
        if (sscanf(line, "VmRSS: %lld kB", &value) == 1) status.rssKiB = value;
    }
    fclose(file);
    return status;
}

CpuUsage readCpuUsage() {
    CpuUsage usage;
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0) return usage;
    // Widened to 64 bits before the multiplication. For example, 1.2 s of user and 0.9 s of system
    // time give 1000000 + 200000 + 900000 = 2100000.
    usage.cpuMicros = (static_cast<int64_t>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000 +
                      ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
    usage.voluntarySwitches = ru.ru_nvcsw;
    usage.involuntarySwitches = ru.ru_nivcsw;
    return usage;
}

}  // namespace panelmode::bench
