// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "panelmode-hostd"

#include "OutputQueue.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace panelmode::tools {

namespace {

// A write after POLLOUT of at most this much never blocks on a pipe (one free page suffices).
constexpr size_t kSlice = 512;
// How long one wait for room lasts before the writer looks whether it has to stop.
constexpr int kPollSliceMs = 100;

}  // namespace

OutputQueue::OutputQueue(int fd) : mFd(fd) {
    // The writer takes no signal: they are for the thread that waits for them. It inherits the
    // mask in force when it starts.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    mWriter = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

OutputQueue::~OutputQueue() {
    close(std::chrono::milliseconds(0));
}

bool OutputQueue::post(std::string text) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping || mPending.size() >= kMaxPending) {
        ++mDropped;
        return false;
    }
    mPending.push_back(std::move(text));
    mChanged.notify_all();
    return true;
}

void OutputQueue::close(std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, timeout, [this] { return mPending.empty() && !mWriting; });
        mStopping = true;
        mChanged.notify_all();
    }
    if (mWriter.joinable()) mWriter.join();
}

void OutputQueue::run() {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        mChanged.wait(lock, [this] { return mStopping || !mPending.empty(); });
        if (mStopping) return;
        std::string text;
        if (mDropped > 0) {
            text = "panelmode-hostd: " + std::to_string(mDropped) +
                   " lines dropped: the output was not read\n";
            mDropped = 0;
        }
        text += mPending.front();
        mPending.pop_front();
        mWriting = true;
        lock.unlock();
        // A descriptor that failed (EPIPE, EBADF...) takes nothing more; the texts still go
        // out of the queue so that callers never see it full.
        if (!mBroken) writeAll(text);
        lock.lock();
        mWriting = false;
        mChanged.notify_all();
    }
}

bool OutputQueue::writeAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        pollfd fd{mFd, POLLOUT, 0};
        int ready = poll(&fd, 1, kPollSliceMs);
        if (ready < 0 && errno != EINTR) {
            mBroken = true;
            return false;
        }
        if (ready <= 0) {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping) return false;
            continue;
        }
        if (fd.revents & (POLLERR | POLLNVAL)) {
            mBroken = true;
            return false;
        }
        ssize_t n = write(mFd, text.data() + done, std::min(kSlice, text.size() - done));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            mBroken = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace panelmode::tools
