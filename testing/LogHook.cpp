// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "LogHook.h"

#if defined(__ANDROID__)
#include <dlfcn.h>
#endif

#include <atomic>

namespace panelmode::test {

namespace {

std::atomic<LogSink> sSink{nullptr};

void deliver(int priority, const char* tag, const char* message) {
    LogSink sink = sSink.load(std::memory_order_acquire);
    if (sink != nullptr) sink(priority, tag ? tag : "", message ? message : "");
}

#if defined(__ANDROID__)
// The platform's liblog (API 30 on) hands the logger one message structure. The suites also run
// from API 24, whose liblog has neither the hook nor the structure: the functions are looked up
// at run time, and the structure is declared here with the layout of API 30's <android/log.h>.
struct LogMessage {
    size_t struct_size;
    int32_t buffer_id;
    int32_t priority;
    const char* tag;
    const char* file;
    uint32_t line;
    const char* message;
};
using Logger = void (*)(const LogMessage*);
using SetLogger = void (*)(Logger);
using SetMinimumPriority = int32_t (*)(int32_t);

void hookLogger(const LogMessage* message) {
    deliver(message->priority, message->tag, message->message);
}

SetLogger setLogger() {
    static SetLogger function =
            reinterpret_cast<SetLogger>(dlsym(RTLD_DEFAULT, "__android_log_set_logger"));
    return function;
}

SetMinimumPriority setMinimumPriority() {
    static SetMinimumPriority function = reinterpret_cast<SetMinimumPriority>(
            dlsym(RTLD_DEFAULT, "__android_log_set_minimum_priority"));
    return function;
}
#else
// Debian's liblog has the earlier form: a data structure plus the text.
void hookLogger(const struct __android_logger_data* data, const char* message) {
    deliver(data->priority, data->tag, message);
}
#endif

void dropLine(int /*priority*/, const char* /*tag*/, const char* /*message*/) {}

}  // namespace

bool logHookAvailable() {
#if defined(__ANDROID__)
    return setLogger() != nullptr && setMinimumPriority() != nullptr;
#else
    return true;
#endif
}

bool installLogSink(LogSink sink, int minimumPriority) {
    if (!logHookAvailable()) return false;
    sSink.store(sink, std::memory_order_release);
#if defined(__ANDROID__)
    setLogger()(hookLogger);
    setMinimumPriority()(minimumPriority);
#else
    __android_log_set_logger(hookLogger);
    __android_log_set_minimum_priority(minimumPriority);
#endif
    return true;
}

bool discardLogLines(int minimumPriority) {
    return installLogSink(dropLine, minimumPriority);
}

}  // namespace panelmode::test
