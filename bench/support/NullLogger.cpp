#include "NullLogger.h"

#include <android/log.h>

namespace panelmode::bench {

namespace {

#if defined(__ANDROID__)
void dropLine(const struct __android_log_message* /*message*/) {}
#else
// Debian's liblog has the earlier form of the logger function: a data structure plus the text.
void dropLine(const struct __android_logger_data* /*data*/, const char* /*message*/) {}
#endif

}  // namespace

void installNullLogger() {
    __android_log_set_logger(dropLine);
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
}

}  // namespace panelmode::bench
