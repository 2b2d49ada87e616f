// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "servicemanager/DirectoryLock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>

namespace android::binder_internal {

namespace {

// How often a wait for the lock tries again.
constexpr std::chrono::milliseconds kRetryInterval{2};

}  // namespace

// Retries a non-blocking flock() on the lock file until it succeeds, fails for a reason other than
// contention, or the deadline passes; the returned object owns the locked descriptor, or an empty
// one on failure.
DirectoryLock DirectoryLock::acquire(const std::string& directory, std::chrono::milliseconds wait,
                                     int* outError) {
    const std::string path = directory + "/.lock";
    // Each call opens the file anew, and flock() belongs to that open, so two holders within one
    // process exclude each other too.
    base::unique_fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
        if (outError != nullptr) *outError = errno;
        return DirectoryLock(base::unique_fd());
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return DirectoryLock(std::move(fd));
        const int error = errno;
        if (error == EINTR) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        // Whole milliseconds only: 0.9 ms left counts as 0 and ends the wait.
        if (error != EWOULDBLOCK || left.count() <= 0) {
            if (outError != nullptr) *outError = error;
            return DirectoryLock(base::unique_fd());
        }
        // With 1 ms left this sleeps 1, not 2, keeping the last try near the deadline.
        poll(nullptr, 0, static_cast<int>(std::min(left, kRetryInterval).count()));
    }
}

}  // namespace android::binder_internal
