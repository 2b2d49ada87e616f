// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <chrono>
#include <string>

#include <android-base/unique_fd.h>

namespace android::binder_internal {

// An exclusive lock over the service directory's registrations, shared by every process that
// uses the directory: an flock() on its ".lock" file (no service name starts with '.'). Each
// registration renames its socket into place while holding it, and a process taking back a
// name left by a dead one checks the name and renames under it, so that a take-back can never
// land over a registration made after its check. The lock goes with its holder: a process that
// dies releases it.
class DirectoryLock {
public:
    // Takes the lock of `directory`, trying again for up to `wait` while another process
    // holds it (a zero wait tries once). held() tells whether it was taken; when it was not,
    // `*outError` (when not null) is the errno value (EWOULDBLOCK: still held by another).
    static DirectoryLock acquire(const std::string& directory, std::chrono::milliseconds wait,
                                 int* outError = nullptr);

    DirectoryLock(DirectoryLock&&) = default;
    DirectoryLock& operator=(DirectoryLock&&) = default;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool held() const { return mFd.ok(); }

private:
    explicit DirectoryLock(base::unique_fd fd) : mFd(std::move(fd)) {}

    base::unique_fd mFd;  // closing it releases the lock
};

}  // namespace android::binder_internal
