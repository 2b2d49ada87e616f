#define LOG_TAG "PanelTesting"

#include "LogHook.h"

#include <atomic>

namespace panelmode::testing {

namespace {

std::atomic<LogSink> sSink{nullptr};

void deliver(int priority, const char* tag, const char* message) {
    LogSink sink = sSink.load(std::memory_order_acquire);
    if (sink != nullptr) sink(priority, tag ? tag : "", message ? message : "");
}

#if defined(__ANDROID__)
// The platform's liblog hands the logger one message structure.
void hookLogger(const struct __android_log_message* message) {
    deliver(message->priority, message->tag, message->message);
}
#else
// Debian's liblog has the earlier form: a data structure plus the text.
void hookLogger(const struct __android_logger_data* data, const char* message) {
    deliver(data->priority, data->tag, message);
}
#endif

void dropLine(int /*priority*/, const char* /*tag*/, const char* /*message*/) {}

}  // namespace

void installLogSink(LogSink sink, int minimumPriority) {
    sSink.store(sink, std::memory_order_release);
    __android_log_set_logger(hookLogger);
    __android_log_set_minimum_priority(minimumPriority);
}

void discardLogLines(int minimumPriority) {
    installLogSink(dropLine, minimumPriority);
}

}  // namespace panelmode::testing
