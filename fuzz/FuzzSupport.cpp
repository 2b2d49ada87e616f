#include "FuzzSupport.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>

namespace panelmode::fuzzing {

namespace {

#if defined(__ANDROID__)
void discardLine(const struct __android_log_message* /*message*/) {}
#else
void discardLine(const struct __android_logger_data* /*data*/, const char* /*message*/) {}
#endif

}  // namespace

void discardLogLines() {
    __android_log_set_logger(discardLine);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

void invariantFailed(const char* file, int line, const char* condition) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    abort();
}

}  // namespace panelmode::fuzzing
