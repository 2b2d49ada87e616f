#define LOG_TAG "PanelFuzz"

#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include <LogHook.h>

namespace panelmode::fuzzing {

void discardLogLines() {
    testing::discardLogLines(ANDROID_LOG_VERBOSE);
}

void invariantFailed(const char* file, int line, const char* condition) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    abort();
}

}  // namespace panelmode::fuzzing
