// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace panelmode::test {

// One line that went through liblog.
struct LogLine {
    int priority;
    std::string tag;
    std::string message;

    bool operator==(const LogLine& other) const {
        return priority == other.priority && tag == other.tag && message == other.message;
    }
    bool operator!=(const LogLine& other) const { return !(*this == other); }
};

std::ostream& operator<<(std::ostream& os, const LogLine& line);

// The form in which a child process mirrors its log lines to its output, so that the parent can
// wait for a line of another process: "LOG <priority> <tag>: <message>".
std::string formatLogLine(const LogLine& line);

// Captures every line logged in this process through liblog, by installing a logger function
// and lowering the minimum priority to DEBUG (through LogHook.h).
class LogCapture {
public:
    // Installs the capture on first use; later calls return the same object.
    static LogCapture& instance();

    // Whether this process can capture its log lines. Always on the host; on a device, from
    // API 30, whose liblog has the logger hook (__android_log_set_logger). Before that nothing
    // is captured, and checks of log lines are skipped (EXPECT_PANEL_LOG says which).
    static bool available();

    void clear();
    std::vector<LogLine> lines() const;
    // The lines captured so far, which are forgotten in the same step: a long-running process
    // that takes them now and then never misses one and keeps no backlog.
    std::vector<LogLine> take();
    std::vector<LogLine> linesWithTag(const std::string& tag) const;
    size_t count(const LogLine& line) const;

    // Waits until `line` has been logged `times` times in all; false when the timeout expires.
    bool waitFor(const LogLine& line, std::chrono::milliseconds timeout, size_t times = 1) const;

    // Also writes each line, formatted by formatLogLine(), to `fd` (-1 stops mirroring).
    void mirrorTo(int fd);

    // Only writes each line to `fd`, formatted without allocating, and keeps none: for a
    // process that runs out of memory on purpose.
    void mirrorOnlyTo(int fd);

    void record(int priority, const char* tag, const char* message);

private:
    LogCapture();

    mutable std::mutex mLock;
    mutable std::condition_variable_any mChanged;
    std::vector<LogLine> mLines;  // guarded by mLock
    int mMirrorFd = -1;           // guarded by mLock
    bool mMirrorOnly = false;     // guarded by mLock
};

// Says on the test's output and in its XML record that the log check at `file`:`line` was
// skipped because this process cannot capture its log lines.
void noteSkippedLogCheck(const char* file, int line);

}  // namespace panelmode::test

// Skips the whole test when it is about log lines only and they cannot be captured here.
#define PANELMODE_REQUIRE_LOG_CAPTURE()                                                      \
    do {                                                                                     \
        if (!::panelmode::test::LogCapture::available()) {                                   \
            GTEST_SKIP() << "liblog before API 30 has no logger hook: this test checks log " \
                            "lines only";                                                    \
        }                                                                                    \
    } while (0)
