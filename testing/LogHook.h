#pragma once

#include <android/log.h>

namespace panelmode::testing {

// Receives every line logged in this process once installed: its priority, its tag and its
// formatted text.
using LogSink = void (*)(int priority, const char* tag, const char* message);

// Sends every line logged through liblog in this process to `sink` instead of the log, and
// lowers the minimum priority to `minimumPriority` (an ANDROID_LOG_* value). This is the only
// place that knows the shape of liblog's logger API, which differs between liblog versions.
void installLogSink(LogSink sink, int minimumPriority);

// Formats every line of `minimumPriority` and above as usual (so that a bad format argument
// still shows up under the sanitizers, and the cost of logging stays in a measurement) but
// writes none of them.
void discardLogLines(int minimumPriority);

}  // namespace panelmode::testing
