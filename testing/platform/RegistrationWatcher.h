// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

namespace panelmode::test {

// Watches service directories with inotify and runs a listener, on a thread of its own, each
// time the socket of the name it listens for appears there (a registration, or a registration
// again, by any process), and once right after the listener is added. The thread starts with
// the first listener and lives as long as the object.
class RegistrationWatcher {
public:
    using Listener = std::function<void()>;

    RegistrationWatcher() = default;
    ~RegistrationWatcher();
    RegistrationWatcher(const RegistrationWatcher&) = delete;
    RegistrationWatcher& operator=(const RegistrationWatcher&) = delete;

    // Runs `listener` for each appearance of `directory`/`name`. Returns an id for remove(), or
    // -1 when the directory cannot be watched (logged).
    int add(const std::string& directory, const std::string& name, Listener listener);
    // Stops running the listener `id`; a run that has started finishes.
    void remove(int id);

private:
    struct Entry {
        int id;
        int watch;  // inotify watch descriptor of the directory
        std::string name;
        Listener listener;
        bool initialRunDone;
    };

    bool startLocked();
    void loop();
    // The listeners to run for the events in `buffer`, and those not run since they were added.
    std::vector<Listener> dueLocked(const char* buffer, size_t length);

    std::mutex mLock;
    android::base::unique_fd mInotify;  // guarded by mLock until the thread starts
    android::base::unique_fd mWakeRead;
    android::base::unique_fd mWakeWrite;
    std::vector<Entry> mEntries;  // guarded by mLock
    int mNextId = 1;              // guarded by mLock
    bool mStopping = false;       // guarded by mLock
    std::thread mThread;
};

}  // namespace panelmode::test
