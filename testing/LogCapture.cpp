// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "LogCapture.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <sstream>

#include "LogHook.h"
#include "RoleIo.h"

namespace panelmode::test {

namespace {

// Collects the process's log messages in memory so that tests can count them, take them or wait
// for them. Creating the single instance installs this function as the log sink, so capturing
// starts with the first use of instance(). Each message goes to record(), which stores it under
// mLock, copies it to the mirror descriptor if one is set, and wakes waitFor(). After
// mirrorOnlyTo(), messages are written to the descriptor and no longer stored or announced.
void recordLine(int priority, const char* tag, const char* message) {
    LogCapture::instance().record(priority, tag, message);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const LogLine& line) {
    return os << "{" << line.priority << ", \"" << line.tag << "\", \"" << line.message << "\"}";
}

// Must give the same form as the snprintf() in record(), so that mirrored lines look alike in both
// modes: priority 4, tag "T" and message "ready" give "LOG 4 T: ready".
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
    return logHookAvailable();
}

LogCapture::LogCapture() {
    installLogSink(recordLine, ANDROID_LOG_DEBUG);
}

void LogCapture::record(int priority, const char* tag, const char* message) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mMirrorOnly) {
        // Formatted on the stack and kept nowhere: works when memory cannot be had.
        char line[1024];
        const int length = snprintf(line, sizeof(line), "LOG %d %s: %s\n", priority, tag, message);
        if (length > 0) {
            // snprintf() returns the length the whole line would have had, so a line of 2000 bytes
            // is capped to the 1023 that the buffer holds before its terminator.
            ssize_t ignored = write(mMirrorFd, line, std::min<size_t>(length, sizeof(line) - 1));
            (void)ignored;
        }
        return;
    }
    mLines.push_back(LogLine{priority, tag, message});
    // Writing under mLock keeps lines from several threads whole and in the order of mLines.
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

std::vector<LogLine> LogCapture::take() {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<LogLine> taken;
    // Fetching and emptying in one locked step loses nothing; between separate lines() and clear()
    // calls another thread could add a line that would vanish unseen.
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

bool LogCapture::waitFor(const LogLine& line, std::chrono::milliseconds timeout,
                         size_t times) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] {
        // Counts the lines held at the moment, so earlier ones count too, while clear() or take()
        // starts the count again from 0.
        return static_cast<size_t>(std::count(mLines.begin(), mLines.end(), line)) >= times;
    });
}

void LogCapture::mirrorTo(int fd) {
    std::lock_guard<std::mutex> guard(mLock);
    // A negative `fd` stops the copying while lines are stored. In mirror-only mode this changes
    // just the target and does not resume storing.
    mMirrorFd = fd;
}

}  // namespace panelmode::test
