// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "servicemanager/ServiceNotifier.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <set>
#include <utility>

#include <android-base/unique_fd.h>
#include <log/log.h>
#include <utils/String16.h>

#include "runtime/CallbackThread.h"
#include "runtime/IoLoop.h"
#include "servicemanager/ServiceName.h"

namespace android::binder_internal {

namespace {

// A service is registered by renaming its socket into place; a socket bound there directly
// shows as a creation.
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_MOVED_TO;

}  // namespace

// The inotify watch of one service directory, read on the I/O thread. When the directory goes
// away (removed or renamed) the watch ends; the next ticks try to watch it again, and once they
// do, every service of the directory is looked at, since registrations may have come meanwhile.
class ServiceNotifier::DirectoryWatch : public Channel {
public:
    DirectoryWatch(ServiceNotifier* notifier, std::string directory, base::unique_fd fd)
        : mNotifier(notifier), mDirectory(std::move(directory)), mFd(std::move(fd)) {}
    ~DirectoryWatch() override { releaseTicks(); }

    // A watch of `directory`, or null with *error set to an errno value.
    static std::shared_ptr<DirectoryWatch> create(ServiceNotifier* notifier,
                                                  const std::string& directory, int* error) {
        base::unique_fd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!fd.ok() || inotify_add_watch(fd.get(), directory.c_str(), kWatchedEvents) < 0) {
            *error = errno;
            return nullptr;
        }
        return std::make_shared<DirectoryWatch>(notifier, directory, std::move(fd));
    }

    int fd() const override { return mFd.get(); }

    void onEvent(uint32_t /*epollEvents*/) override {
        alignas(inotify_event) char buffer[4096];
        std::vector<std::string> names;
        bool everything = false;
        for (;;) {
            const ssize_t length = read(mFd.get(), buffer, sizeof(buffer));
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) everything = true;
                if ((event->mask & IN_IGNORED) != 0) {
                    // The directory is gone: watched again from the ticks.
                    mBroken = true;
                    holdTicks();
                }
                if ((event->mask & kWatchedEvents) == 0 || event->len == 0) continue;
                const std::string name(event->name, strnlen(event->name, event->len));
                if (isValidServiceName(name)) names.push_back(name);
            }
        }
        if (everything) names.clear();
        if (everything || !names.empty()) mNotifier->entriesAppeared(mDirectory, std::move(names));
    }

    void onTick(int64_t /*nowMs*/) override {
        if (!mBroken) return;
        if (inotify_add_watch(mFd.get(), mDirectory.c_str(), kWatchedEvents) < 0) return;
        mBroken = false;
        releaseTicks();
        mNotifier->entriesAppeared(mDirectory, {});
    }

    // Once the I/O loop no longer uses the watch.
    void stop() { releaseTicks(); }

private:
    void holdTicks() {
        if (!mHoldingTicks.exchange(true)) IoLoop::instance().holdTicks();
    }
    void releaseTicks() {
        if (mHoldingTicks.exchange(false)) IoLoop::instance().releaseTicks();
    }

    ServiceNotifier* const mNotifier;
    const std::string mDirectory;
    const base::unique_fd mFd;
    bool mBroken = false;  // used by the I/O thread only
    std::atomic<bool> mHoldingTicks{false};
};

ServiceNotifier& ServiceNotifier::instance() {
    static ServiceNotifier* const sInstance = new ServiceNotifier();  // never destroyed
    return *sInstance;
}

bool ServiceNotifier::post(std::function<void()> work) {
    try {
        CallbackThread::instance().post(std::move(work));
        return true;
    } catch (const std::bad_alloc&) {
        ALOGE("out of memory: a service notification is lost");
        return false;
    }
}

status_t ServiceNotifier::add(const std::string& directory, const std::string& name,
                              const sp<Callback>& callback, Lookup lookup) {
    uint64_t id = 0;
    {
        LockGuard guard(mLock);
        if (mWatches.find(directory) == mWatches.end()) {
            int error = 0;
            std::shared_ptr<DirectoryWatch> watch = DirectoryWatch::create(this, directory, &error);
            if (watch == nullptr) {
                ALOGE("cannot watch service directory '%s' for registrations: %s",
                      directory.c_str(), strerror(error));
                return -error;
            }
            const status_t status = IoLoop::instance().add(watch, EPOLLIN);
            if (status != NO_ERROR) {
                ALOGE("cannot watch service directory '%s' for registrations: status %d",
                      directory.c_str(), status);
                return status;
            }
            mWatches[directory] = std::move(watch);
        }
        id = mNextId++;
        mRegistrations.push_back(Registration{id, directory, name, callback, std::move(lookup)});
    }
    // Registered already: said once, as a registration that comes later would be.
    post([this, directory, name, id] { notify(directory, name, id); });
    return NO_ERROR;
}

status_t ServiceNotifier::remove(const std::string& directory, const std::string& name,
                                 const sp<Callback>& callback) {
    std::shared_ptr<DirectoryWatch> unwatched;
    std::vector<Registration> removed;  // released after the lock: they may hold the last refs
    {
        LockGuard guard(mLock);
        for (auto it = mRegistrations.begin(); it != mRegistrations.end();) {
            if (it->directory == directory && it->name == name && it->callback == callback) {
                removed.push_back(std::move(*it));
                it = mRegistrations.erase(it);
            } else {
                ++it;
            }
        }
        if (removed.empty()) return BAD_VALUE;
        const bool directoryUsed =
                std::any_of(mRegistrations.begin(), mRegistrations.end(),
                            [&](const Registration& r) { return r.directory == directory; });
        auto watch = mWatches.find(directory);
        if (!directoryUsed && watch != mWatches.end()) {
            unwatched = std::move(watch->second);
            mWatches.erase(watch);
        }
    }
    if (unwatched != nullptr) {
        IoLoop::instance().remove(unwatched->channelId());
        unwatched->stop();
    }
    return NO_ERROR;
}

void ServiceNotifier::entriesAppeared(const std::string& directory,
                                      std::vector<std::string> names) {
    post([this, directory, names = std::move(names)] {
        std::set<std::string> unique(names.begin(), names.end());
        if (names.empty()) {
            // Every service of the directory that has a callback.
            LockGuard guard(mLock);
            for (const Registration& r : mRegistrations) {
                if (r.directory == directory) unique.insert(r.name);
            }
        }
        for (const std::string& name : unique) notify(directory, name, 0);
    });
}

void ServiceNotifier::notify(const std::string& directory, const std::string& name,
                             uint64_t onlyId) {
    std::vector<std::pair<uint64_t, sp<Callback>>> callbacks;
    Lookup lookup;
    {
        LockGuard guard(mLock);
        for (const Registration& r : mRegistrations) {
            if (r.directory != directory || r.name != name) continue;
            if (onlyId != 0 && r.id != onlyId) continue;
            callbacks.emplace_back(r.id, r.callback);
            if (!lookup) lookup = r.lookup;
        }
    }
    if (callbacks.empty()) return;
    // A name that appeared may be a socket left by a process that is gone (the lookup finds
    // nothing then), or one replaced again since (the lookup finds the newest).
    const sp<IBinder> binder = lookup();
    if (binder == nullptr) return;
    const String16 instance(name.c_str());
    for (const auto& [id, callback] : callbacks) {
        {
            // Unregistered meanwhile: not called any more.
            LockGuard guard(mLock);
            if (std::none_of(mRegistrations.begin(), mRegistrations.end(),
                             [id = id](const Registration& r) { return r.id == id; })) {
                continue;
            }
        }
        callback->onServiceRegistration(instance, binder);
    }
}

}  // namespace android::binder_internal
