// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PlatformStandIn"

#include "RegistrationWatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <log/log.h>

namespace panelmode::test {

using UniqueFd = android::base::unique_fd;

// Turns inotify events on directories into listener calls made from one background thread. add()
// records an entry and wakes the thread through a pipe; loop() polls inotify and the pipe, asks
// dueLocked() under mLock which listeners to run, and calls them after releasing it. Destruction
// sets mStopping before it writes the wake byte, so that the thread, which may be blocked in a
// poll() without timeout, finds the flag set when it wakes and can be joined.
RegistrationWatcher::~RegistrationWatcher() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
    }
    if (mWakeWrite.get() >= 0) {
        const char wake = 1;
        while (write(mWakeWrite.get(), &wake, 1) < 0 && errno == EINTR) {
        }
    }
    if (mThread.joinable()) mThread.join();
}

// Needs mLock held. The descriptors are stored before the thread starts, because loop() uses them
// without the lock. After a failure mThread is still not joinable, so the next add() tries again.
bool RegistrationWatcher::startLocked() {
    if (mThread.joinable()) return true;
    UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    int pipeFds[2];
    if (inotify.get() < 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ALOGE("cannot watch service registrations: %s", strerror(errno));
        return false;
    }
    mInotify = std::move(inotify);
    mWakeRead.reset(pipeFds[0]);
    mWakeWrite.reset(pipeFds[1]);
    mThread = std::thread([this] { loop(); });
    return true;
}

int RegistrationWatcher::add(const std::string& directory, const std::string& name,
                             Listener listener) {
    std::lock_guard<std::mutex> guard(mLock);
    if (!startLocked()) return -1;
    // A socket appears under its own name by a rename (IN_MOVED_TO) or, from another stand-in
    // that binds in place, by its creation (IN_CREATE).
    int watch = inotify_add_watch(mInotify.get(), directory.c_str(), IN_CREATE | IN_MOVED_TO);
    if (watch < 0) {
        ALOGE("cannot watch %s for registrations: %s", directory.c_str(), strerror(errno));
        return -1;
    }
    // Adding a directory again gives the same watch descriptor, so several entries may share one
    // `watch`; the id tells them apart.
    const int id = mNextId++;
    mEntries.push_back({id, watch, name, std::move(listener), false});
    const char wake = 1;
    while (write(mWakeWrite.get(), &wake, 1) < 0 && errno == EINTR) {
    }
    return id;
}

void RegistrationWatcher::remove(int id) {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        if (it->id == id) {
            mEntries.erase(it);
            return;
        }
    }
}

std::vector<RegistrationWatcher::Listener> RegistrationWatcher::dueLocked(const char* buffer,
                                                                          size_t length) {
    std::vector<Listener> due;
    for (Entry& entry : mEntries) {
        bool appeared = !entry.initialRunDone;
        // Events vary in length: `len` counts the name with its padding, so a 16-byte header with
        // a `len` of 16 moves `at` by 32. Several matches in one buffer still make one run.
        for (size_t at = 0; at + sizeof(inotify_event) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->wd == entry.watch && event->len > 0 && entry.name == event->name) {
                appeared = true;
            }
            at += sizeof(inotify_event) + event->len;
        }
        entry.initialRunDone = true;
        // A copy, so that the listener stays valid when its entry is erased during the run.
        if (appeared) due.push_back(entry.listener);
    }
    return due;
}

void RegistrationWatcher::loop() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        // Stays 0 when only the pipe woke the thread; dueLocked() then returns just the entries
        // still waiting for their initial run.
        size_t length = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping) return;
        }
        struct pollfd fds[2] = {{mInotify.get(), POLLIN, 0}, {mWakeRead.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ALOGE("watching service registrations failed: %s", strerror(errno));
            return;
        }
        if (fds[1].revents != 0) {
            char drain[64];
            while (read(mWakeRead.get(), drain, sizeof(drain)) > 0) {
            }
        }
        if (fds[0].revents != 0) {
            ssize_t got = read(mInotify.get(), buffer, sizeof(buffer));
            if (got > 0) length = static_cast<size_t>(got);
        }
        std::vector<Listener> due;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping) return;
            due = dueLocked(buffer, length);
        }
        // Outside the lock: a listener may add or remove listeners.
        for (const Listener& listener : due) listener();
    }
}

}  // namespace panelmode::test
