#include "ProcessStatus.h"

#include <stdio.h>
#include <string.h>

namespace panelmode::bench {

MemoryStatus readMemoryStatus() {
    MemoryStatus status;
    FILE* file = fopen("/proc/self/status", "re");
    if (file == nullptr) return status;
    char line[256];
    while (fgets(line, sizeof(line), file) != nullptr) {
        long long value = 0;
        if (sscanf(line, "VmHWM: %lld kB", &value) == 1) status.peakRssKiB = value;
        if (sscanf(line, "VmRSS: %lld kB", &value) == 1) status.rssKiB = value;
    }
    fclose(file);
    return status;
}

}  // namespace panelmode::bench
