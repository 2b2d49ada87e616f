// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <android/log.h>

namespace panelmode::test {

// Receives every line logged in this process once installed: its priority, its tag and its
// formatted text.
using LogSink = void (*)(int priority, const char* tag, const char* message);

// Whether this process's liblog lets a logger be installed: always on the host; on a device,
// from API 30, whose liblog has the logger hook (__android_log_set_logger).
bool logHookAvailable();

// Sends every line logged through liblog in this process to `sink` instead of the log, and
// lowers the minimum priority to `minimumPriority` (an ANDROID_LOG_* value); false, with
// nothing changed, where the hook is not available. This is the only place that knows the
// shape of liblog's logger API, which differs between liblog versions.
bool installLogSink(LogSink sink, int minimumPriority);

// Formats every line of `minimumPriority` and above as usual (so that a bad format argument
// still shows up under the sanitizers, and the cost of logging stays in a measurement) but
// writes none of them. False where the hook is not available.
bool discardLogLines(int minimumPriority);

}  // namespace panelmode::test
