// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "servicemanager/ServiceNotifier.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
// What ends the watch of the directory itself. IN_DELETE_SELF and IN_IGNORED come only once
// nothing holds the removed directory (no process has it as its current directory, no
// descriptor of it is open), and never on a rename: the parent's events say those at once.
constexpr uint32_t kDirectoryEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
// The parent's events that may be about the directory's own entry: removed, renamed away,
// made again, or another directory renamed over it.
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

std::string parentOf(const std::string& directory) {
    const size_t slash = directory.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return directory.substr(0, slash);
}

std::string baseNameOf(const std::string& directory) {
    const size_t slash = directory.rfind('/');
    return slash == std::string::npos ? directory : directory.substr(slash + 1);
}

}  // namespace

// The inotify watch of one service directory, read on the I/O thread. The directory is known by
// its inode: whatever happens to its path (removed, renamed away, replaced by another
// directory, made again), the watch finds out from the parent directory's events or the
// directory's own, drops the old inode's watch and watches whatever directory has the path
// now. While there is none, the ticks try again. Each time a directory is watched anew, every
// service of it is looked at, since registrations may have come meanwhile.
class ServiceNotifier::DirectoryWatch : public Channel {
public:
    DirectoryWatch(ServiceNotifier* notifier, std::string directory, base::unique_fd fd)
        : mNotifier(notifier),
          mDirectory(std::move(directory)),
          mParent(parentOf(mDirectory)),
          mBaseName(baseNameOf(mDirectory)),
          mFd(std::move(fd)) {}
    ~DirectoryWatch() override { releaseTicks(); }

    // A watch of `directory`, or null with *error set to an errno value.
    static std::shared_ptr<DirectoryWatch> create(ServiceNotifier* notifier,
                                                  const std::string& directory, int* error) {
        base::unique_fd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!fd.ok()) {
            *error = errno;
            return nullptr;
        }
        auto watch = std::make_shared<DirectoryWatch>(notifier, directory, std::move(fd));
        // The parent first, so that nothing done to the directory after its watch is missed.
        const bool parentWatched = watch->watchParent();
        if (!watch->watchDirectory(error)) return nullptr;
        if (!parentWatched) watch->holdTicks();
        return watch;
    }

    int fd() const override { return mFd.get(); }

    void onEvent(uint32_t /*epollEvents*/) override {
        alignas(inotify_event) char buffer[4096];
        std::vector<std::string> names;
        bool everything = false;
        bool lookAgain = false;
        bool directoryEnded = false;
        for (;;) {
            const ssize_t length = read(mFd.get(), buffer, sizeof(buffer));
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name(event->name, strnlen(event->name, event->len));
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    everything = true;
                    lookAgain = true;
                } else if (event->wd == mParentWd) {
                    if ((event->mask & IN_IGNORED) != 0) {
                        mParentWd = -1;  // the parent is gone: so is the directory's path
                        lookAgain = true;
                    } else if (name == mBaseName) {
                        lookAgain = true;
                    }
                } else if (event->wd == mDirectoryWd) {
                    if ((event->mask & kDirectoryEnded) != 0) {
                        directoryEnded = true;
                        lookAgain = true;
                    }
                    if ((event->mask & kWatchedEvents) == 0 || event->len == 0) continue;
                    if (isValidServiceName(name)) names.push_back(name);
                }
                // Anything else comes from a watch dropped already.
            }
        }
        if (lookAgain && followPath(directoryEnded)) everything = true;
        if (everything) names.clear();
        if (everything || !names.empty()) mNotifier->entriesAppeared(mDirectory, std::move(names));
    }

    void onTick(int64_t /*nowMs*/) override {
        if (mDirectoryWd >= 0 && mParentWd >= 0) return;
        if (followPath()) mNotifier->entriesAppeared(mDirectory, {});
    }

    // Once the I/O loop no longer uses the watch.
    void stop() { releaseTicks(); }

private:
    // Watches the parent's entries when it is not watched yet; false when it cannot be.
    bool watchParent() {
        if (mParentWd < 0) {
            mParentWd = inotify_add_watch(mFd.get(), mParent.c_str(), kParentEvents | IN_ONLYDIR);
        }
        return mParentWd >= 0;
    }

    // Watches the directory that has the path now; false with *error set when there is none.
    // The path is looked at before and after the watch is added, so that the inode recorded
    // is the one watched even when the directory is replaced meanwhile.
    bool watchDirectory(int* error) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            struct stat before;
            struct stat after;
            if (stat(mDirectory.c_str(), &before) != 0) break;
            const int wd = inotify_add_watch(mFd.get(), mDirectory.c_str(),
                                             kWatchedEvents | kDirectoryEnded | IN_ONLYDIR);
            if (wd < 0) break;
            if (stat(mDirectory.c_str(), &after) == 0 && after.st_dev == before.st_dev &&
                after.st_ino == before.st_ino) {
                mDirectoryWd = wd;
                mDevice = after.st_dev;
                mInode = after.st_ino;
                return true;
            }
            inotify_rm_watch(mFd.get(), wd);
            errno = ENOENT;
        }
        *error = errno;
        return false;
    }

    // Looks at what has the directory's path now. True when another directory than the one
    // watched (or one where there was none) is watched from now on. `watchEnded`: the watched
    // directory was removed or moved; a directory made again at once may get the removed one's
    // inode number, so the path is watched anew whatever its inode.
    bool followPath(bool watchEnded = false) {
        watchParent();
        struct stat st;
        const bool same = !watchEnded && mDirectoryWd >= 0 && stat(mDirectory.c_str(), &st) == 0 &&
                          st.st_dev == mDevice && st.st_ino == mInode;
        bool followed = false;
        if (!same) {
            if (mDirectoryWd >= 0) inotify_rm_watch(mFd.get(), mDirectoryWd);
            mDirectoryWd = -1;
            int error = 0;
            followed = watchDirectory(&error);
        }
        // Without the directory, or without the parent's events, only the ticks can tell when
        // the path has a directory again.
        if (mDirectoryWd >= 0 && mParentWd >= 0) {
            releaseTicks();
        } else {
            holdTicks();
        }
        return followed;
    }

    void holdTicks() {
        if (!mHoldingTicks.exchange(true)) IoLoop::instance().holdTicks();
    }
    void releaseTicks() {
        if (mHoldingTicks.exchange(false)) IoLoop::instance().releaseTicks();
    }

    ServiceNotifier* const mNotifier;
    const std::string mDirectory;
    const std::string mParent;
    const std::string mBaseName;
    const base::unique_fd mFd;
    // Used by the I/O thread only, once the watch is added to the loop.
    int mDirectoryWd = -1;
    int mParentWd = -1;
    dev_t mDevice = 0;
    ino_t mInode = 0;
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
