// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace panelmode::tools {

// Text for a descriptor that may be slow or never read (a pipe whose reader went away or
// stopped, a stopped terminal): callers hand it over and go on, and one thread of its own writes
// it. What arrives while the queue is full is dropped and counted, and the count is written
// once there is room again.
class OutputQueue {
public:
    static constexpr size_t kMaxPending = 1024;  // texts waiting to be written

    explicit OutputQueue(int fd);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Never waits for the descriptor. False when the text was dropped.
    bool post(std::string text);

    // Waits at most `timeout` for what is queued to be written, then stops the writer; texts
    // still queued are dropped. Later posts are dropped too.
    void close(std::chrono::milliseconds timeout);

private:
    void run();
    // Writes `text` whole, waiting for room in slices, unless stopping. False when it gave up.
    bool writeAll(const std::string& text);

    const int mFd;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::string> mPending;  // guarded by mLock
    size_t mDropped = 0;               // guarded by mLock
    bool mWriting = false;             // guarded by mLock: a text is being written
    bool mStopping = false;            // guarded by mLock
    bool mBroken = false;              // touched by the writer thread only: the fd failed
    std::thread mWriter;
};

}  // namespace panelmode::tools
