// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "DumpWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace panelmode {

namespace {

// Keeps SIGPIPE from this thread while it lives, so that a reader that went away (a dumpsys that
// gave up) fails the write with EPIPE instead of ending the host; a SIGPIPE that the writes
// raised is taken back before the mask is restored.
class SigpipeBlocker {
public:
    SigpipeBlocker() {
        sigemptyset(&mPipe);
        sigaddset(&mPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &mPipe, &mPrevious);
        sigset_t pending;
        sigemptyset(&pending);
        mWasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocker() {
        if (!mWasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                struct timespec now = {0, 0};
                while (sigtimedwait(&mPipe, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr);
    }
    SigpipeBlocker(const SigpipeBlocker&) = delete;
    SigpipeBlocker& operator=(const SigpipeBlocker&) = delete;

private:
    sigset_t mPipe;
    sigset_t mPrevious;
    bool mWasPending = false;
};

}  // namespace

DumpWriter::DumpWriter(int fd, Clock::time_point deadline) : mFd(fd), mDeadline(deadline) {
    struct stat info = {};
    if (fstat(fd, &info) != 0) return;  // the first write says what is wrong
    if (S_ISSOCK(info.st_mode)) {
        mSocket = true;
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking already, or not open for writing (the first write says so at once).
    if (flags < 0 || (flags & O_NONBLOCK) != 0 || (flags & O_ACCMODE) == O_RDONLY) return;
    if (S_ISFIFO(info.st_mode)) {
        // A handle of the same pipe with flags of its own. Refused (ENXIO) when no reader is
        // left: the write on the descriptor itself then says EPIPE.
        char path[32];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        mOwnFd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (mOwnFd >= 0) return;
    }
    mPolled = true;
}

DumpWriter::~DumpWriter() {
    if (mOwnFd >= 0) close(mOwnFd);
}

int DumpWriter::writeSome(const char* data, size_t size) {
    if (mSocket) {
        const ssize_t sent = send(mFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Not a socket after all (a descriptor closed and reused): written plainly below.
        if (sent >= 0 || errno != ENOTSOCK) return sent < 0 ? -errno : static_cast<int>(sent);
        mSocket = false;
        mPolled = true;
    }
    if (mPolled) {
        // A blocking descriptor takes without waiting what poll() said it has room for: a pipe
        // at least PIPE_BUF bytes, a file or a terminal what comes.
        size = std::min<size_t>(size, PIPE_BUF);
    }
    const ssize_t written = ::write(mOwnFd >= 0 ? mOwnFd : mFd, data, size);
    return written < 0 ? -errno : static_cast<int>(written);
}

int DumpWriter::write(const char* data, size_t size) {
    SigpipeBlocker noSigpipe;
    bool mayWrite = !mPolled;
    while (size > 0) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(mDeadline - Clock::now());
        if (left.count() <= 0) return -ETIMEDOUT;
        if (!mayWrite) {
            struct pollfd ready = {mFd, POLLOUT, 0};
            const int polled = poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno != EINTR) return -errno;
            if (polled == 0) return -ETIMEDOUT;
            if (polled < 0) continue;
            mayWrite = true;
        }
        const int written = writeSome(data, size);
        if (written == -EINTR) continue;
        if (written == -EAGAIN || written == -EWOULDBLOCK) {
            mayWrite = false;
            continue;
        }
        if (written < 0) return written;
        if (written == 0) return -EIO;
        data += written;
        size -= static_cast<size_t>(written);
        mayWrite = !mPolled;
    }
    return 0;
}

}  // namespace panelmode
