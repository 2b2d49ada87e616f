/*
 * Hooks into liblog so that a test can look at what the process logs. The installed callback
 * passes a line to record(), which under mLock stores it, copies it to the mirror descriptor if
 * one is set, and wakes waitFor(). The query methods take the same lock and return copies or
 * counts, so callers hold no reference into the shared vector. The first call of instance()
 * installs the hook; lines logged earlier are not captured.
 */
#include "LogCapture.h"

#include <android/log.h>
#include <unistd.h>

#if defined(__ANDROID__)
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <sstream>

#include "RoleIo.h"

namespace panelmode::testing {

namespace {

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

// A null tag or message becomes an empty string, because LogLine's strings cannot be built from
// null.
void captureLogger(const LogMessage* message) {
    LogCapture::instance().record(message->priority, message->tag ? message->tag : "",
                                  message->message ? message->message : "");
}

// Looked up once and kept. The result is null where liblog lacks the symbol, so check available()
// before calling through it.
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
void captureLogger(const struct __android_logger_data* data, const char* message) {
    LogCapture::instance().record(data->priority, data->tag ? data->tag : "",
                                  message ? message : "");
}
#endif

}  // namespace

std::ostream& operator<<(std::ostream& os, const LogLine& line) {
    return os << "{" << line.priority << ", \"" << line.tag << "\", \"" << line.message << "\"}";
}

// The mirror-only branch of record() builds the same form with snprintf; change both together.
// Priority 6, tag "Panel" and text "x" give "LOG 6 Panel: x".
std::string formatLogLine(const LogLine& line) {
    std::ostringstream os;
    os << "LOG " << line.priority << " " << line.tag << ": " << line.message;
    return os.str();
}

LogCapture& LogCapture::instance() {
    static LogCapture* capture = new LogCapture();  // never destroyed: loggers run until exit
    return *capture;
}

bool LogCapture::available() {
#if defined(__ANDROID__)
    return setLogger() != nullptr && setMinimumPriority() != nullptr;
#else
    return true;
#endif
}

LogCapture::LogCapture() {
#if defined(__ANDROID__)
    // Without the hook the object still exists, but its line list stays empty and waitFor() runs
    // into its timeout.
    if (!available()) return;
    setLogger()(captureLogger);
    setMinimumPriority()(ANDROID_LOG_DEBUG);
#else
    __android_log_set_logger(captureLogger);
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
#endif
}

void noteSkippedLogCheck(const char* file, int line) {
    const std::string where = std::string(file) + ":" + std::to_string(line);
    printf("[ LOG SKIP ] %s: check of log lines skipped: liblog before API 30 has no logger "
           "hook\n",
           where.c_str());
    ::testing::Test::RecordProperty("skipped_log_check", where);
}

void LogCapture::record(int priority, const char* tag, const char* message) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mMirrorOnly) {
        // Formatted on the stack and kept nowhere: works when memory cannot be had.
        char line[1024];
        // snprintf returns the untruncated length, hence the cap in the write: a 1500-byte line
        // leaves 1023 bytes in the buffer, and 1023 are written, without the line end.
        const int length = snprintf(line, sizeof(line), "LOG %d %s: %s\n", priority, tag, message);
        if (length > 0) {
            ssize_t ignored = write(mMirrorFd, line, std::min<size_t>(length, sizeof(line) - 1));
            (void)ignored;
        }
        // Nothing is stored and no waiter is woken in this mode.
        return;
    }
    mLines.push_back(LogLine{priority, tag, message});
    // Written with the lock held, so lines from several threads do not mix in the mirror.
    if (mMirrorFd >= 0) writeAll(mMirrorFd, formatLogLine(mLines.back()) + "\n");
    mChanged.notify_all();
}

void LogCapture::mirrorOnlyTo(int fd) {
    std::lock_guard<std::mutex> guard(mLock);
    mMirrorFd = fd;
    mMirrorOnly = true;
    mLines.clear();
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(mLock);
    mLines.clear();
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mLines;
}

// Swapping under one lock loses nothing: a line logged meanwhile is either in the result or still
// stored. Calling lines() and then clear() would leave a gap.
std::vector<LogLine> LogCapture::take() {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<LogLine> taken;
    taken.swap(mLines);
    return taken;
}

std::vector<LogLine> LogCapture::linesWithTag(const std::string& tag) const {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<LogLine> result;
    std::copy_if(mLines.begin(), mLines.end(), std::back_inserter(result),
                 [&](const LogLine& l) { return l.tag == tag; });
    return result;
}

size_t LogCapture::count(const LogLine& line) const {
    std::lock_guard<std::mutex> guard(mLock);
    return static_cast<size_t>(std::count(mLines.begin(), mLines.end(), line));
}

// Counts all stored lines, including those from before the call, so waiting for a second
// occurrence needs `times` 2 or a clear() first.
bool LogCapture::waitFor(const LogLine& line, std::chrono::milliseconds timeout,
                         size_t times) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count(mLines.begin(), mLines.end(), line)) >= times;
    });
}

// A negative `fd` ends the copying in the normal mode; storing goes on.
void LogCapture::mirrorTo(int fd) {
    std::lock_guard<std::mutex> guard(mLock);
    mMirrorFd = fd;
}

}  // namespace panelmode::testing
