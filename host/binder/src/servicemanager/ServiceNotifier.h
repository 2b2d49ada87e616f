// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include "runtime/Mutex.h"

namespace android::binder_internal {

// Tells the LocalRegistrationCallbacks of this process when their service is registered. A
// registration is a socket renamed (or bound) into the service directory, so each directory
// that has callbacks is watched with inotify, on the I/O thread: a new or re-created socket is
// seen at once. The I/O thread only collects the names; looking the service up and calling the
// callbacks happens on the callback thread, with no lock of the layer held. Created on first use
// and never destroyed.
class ServiceNotifier {
public:
    using Callback = IServiceManager::LocalRegistrationCallback;
    // Looks the service up at the moment of a notification: what checkService() gives.
    using Lookup = std::function<sp<IBinder>()>;

    static ServiceNotifier& instance();

    // Calls `callback` whenever `name` appears in `directory` from now on, and once soon when
    // `lookup` finds it already. NO_ERROR, or -errno when the directory cannot be watched.
    status_t add(const std::string& directory, const std::string& name,
                 const sp<Callback>& callback, Lookup lookup);
    // Forgets every registration of `callback` for `name` in `directory`: NO_ERROR, or BAD_VALUE
    // when there is none.
    status_t remove(const std::string& directory, const std::string& name,
                    const sp<Callback>& callback);

    // The I/O thread saw `names` appear in `directory` (all of its services when `names` is
    // empty: events were lost, or the watch was made again).
    void entriesAppeared(const std::string& directory, std::vector<std::string> names);

private:
    class DirectoryWatch;
    struct Registration {
        uint64_t id = 0;
        std::string directory;
        std::string name;
        sp<Callback> callback;
        Lookup lookup;
    };

    ServiceNotifier() = default;
    ~ServiceNotifier() = delete;

    // On the callback thread: looks `name` up and, when it is there, calls the callbacks
    // registered for it (only registration `onlyId` when that is not 0).
    void notify(const std::string& directory, const std::string& name, uint64_t onlyId);
    // Runs `work` on the callback thread; false when it cannot be posted.
    static bool post(std::function<void()> work);

    Mutex mLock;
    std::vector<Registration> mRegistrations GUARDED_BY(mLock);
    std::map<std::string, std::shared_ptr<DirectoryWatch>> mWatches GUARDED_BY(mLock);
    uint64_t mNextId GUARDED_BY(mLock) = 1;
};

}  // namespace android::binder_internal
