// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "servicemanager/HostServiceManager.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/BpBinder.h>
#include <log/log.h>

#include "client/ProxyConnection.h"
#include "runtime/IoLoop.h"
#include "server/ListenerChannel.h"
#include "servicemanager/ServiceDirectory.h"
#include "servicemanager/ServiceName.h"
#include "servicemanager/ServiceNotifier.h"
#include "wire/MessageDecoder.h"
#include "wire/SocketIo.h"

namespace android::binder_internal {

namespace {

// How long getService() waits for a service to appear, as on the platform.
constexpr std::chrono::milliseconds kGetServiceTimeout{5000};
// How long a lookup waits for the server to take its connection. A live server's I/O thread
// does so at once; a process that is stopped (or out of descriptors) does not, and its proxy
// is handed out after this wait all the same: its two-way calls wait in the connection's
// queue, and its one-way calls are refused until the server's first message comes (see
// ProxyConnection::transact()). The wait keeps a lookup from handing out a proxy of a process
// that is going away, whose connection ends unaccepted.
constexpr std::chrono::milliseconds kAcceptTimeout{20};
// Without inotify, getService() looks again this often.
constexpr std::chrono::milliseconds kRecheckInterval{100};

const String16& managerDescriptor() {
    static const String16* const sDescriptor = new String16("android.os.IServiceManager");
    return *sDescriptor;
}

// What IInterface::asBinder() gives for the manager: a local object answering pings and
// INTERFACE_TRANSACTION. The manager itself is not reachable from other processes.
class ManagerBinder : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override { return managerDescriptor(); }
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Connects a new socket to the service socket at `path`, without waiting: 0 or an errno value
// (EAGAIN when the server's backlog is full: it has stopped accepting).
int connectTo(const std::string& path, base::unique_fd* out) {
    sockaddr_un address;
    socklen_t length;
    if (!makeSocketAddress(path, &address, &length)) return ENAMETOOLONG;
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok()) return errno;
    bool interrupted = false;
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EINTR) {
            interrupted = true;
            continue;
        }
        // A connect interrupted by a signal may have completed meanwhile.
        if (errno == EISCONN && interrupted) break;
        return errno;
    }
    *out = std::move(fd);
    return 0;
}

// Waits for the server's kAccepted message on a connection just made: 0; ECONNRESET when the
// connection ended first (the process that registered the name is going away, and no thread of
// it took the connection); ETIMEDOUT; EPROTO for anything else received; or another errno.
int awaitAccepted(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int rc = poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (rc == 0) return ETIMEDOUT;
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        uint8_t buffer[kHeaderSize];
        size_t size = 0;
        switch (receiveDatagram(fd, buffer, sizeof(buffer), &size)) {
            case ReceiveResult::kDatagram: {
                Datagram datagram;
                if (decodeDatagram(buffer, size, &datagram) != DecodeError::kNone ||
                    datagram.header.kind != static_cast<uint8_t>(MessageKind::kAccepted)) {
                    return EPROTO;
                }
                return 0;
            }
            case ReceiveResult::kEmpty:
                continue;
            case ReceiveResult::kClosed:
                return ECONNRESET;
            case ReceiveResult::kTruncated:
                return EPROTO;
            case ReceiveResult::kError:
                return errno != 0 ? errno : EIO;
        }
    }
}

bool sameFile(const struct stat& st, dev_t device, ino_t inode) {
    return st.st_dev == device && st.st_ino == inode;
}

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

}  // namespace

HostServiceManager::HostServiceManager() : mBinder(new ManagerBinder()) {}

HostServiceManager::~HostServiceManager() = default;

const String16& HostServiceManager::getInterfaceDescriptor() const {
    return managerDescriptor();
}

IBinder* HostServiceManager::onAsBinder() {
    return mBinder.get();
}

status_t HostServiceManager::socketPath(const String16& name, std::string* outName,
                                        std::string* outPath) const {
    std::string checked;
    if (const char* problem = serviceNameProblem(name, &checked)) {
        ALOGE("refusing service name '%s': %s", printableServiceName(name).c_str(), problem);
        return BAD_VALUE;
    }
    std::string directory;
    status_t status = openServiceDirectory(&directory);
    if (status != NO_ERROR) return status;
    std::string path = directory + "/" + checked;
    sockaddr_un address;
    socklen_t length;
    if (!makeSocketAddress(path, &address, &length)) {
        ALOGE("refusing service name '%s': the socket path '%s' is longer than %zu bytes",
              checked.c_str(), path.c_str(), sizeof(address.sun_path) - 1);
        return BAD_VALUE;
    }
    *outName = std::move(checked);
    *outPath = std::move(path);
    return NO_ERROR;
}

status_t HostServiceManager::addService(const String16& name, const sp<IBinder>& service,
                                        bool /*allowIsolated*/, int /*dumpsysFlags*/) {
    std::string checked;
    std::string path;
    status_t status = socketPath(name, &checked, &path);
    if (status != NO_ERROR) return status;
    if (service == nullptr) {
        ALOGE("cannot register service '%s': the binder is null", checked.c_str());
        return BAD_VALUE;
    }
    BBinder* local = service->localBinder();
    if (local == nullptr) {
        ALOGE("cannot register service '%s': only an object of this process can be registered",
              checked.c_str());
        return INVALID_OPERATION;
    }

    LockGuard addGuard(mAddLock);
    status = publish(checked, path, service);
    if (status == NO_ERROR) ALOGD("registered service '%s'", checked.c_str());
    return status;
}

status_t HostServiceManager::publish(const std::string& checked, const std::string& path,
                                     const sp<IBinder>& service) const {
    BBinder* local = service->localBinder();
    // The socket is bound under a temporary name and then renamed over the service's name, so
    // that a service registered before (by any process, alive or dead) is replaced at once,
    // and a lookup always finds either the old socket or the new one. Of registrations that
    // cross, the last rename wins, as the newest registration does on the platform. Temporary
    // names start with '.', which service names cannot.
    unsigned number;
    {
        LockGuard guard(mLock);
        number = mTemporaryCount++;
    }
    const std::string directory = directoryOf(path);
    const std::string temporary =
            directory + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(number);
    sockaddr_un address;
    socklen_t length;
    if (!makeSocketAddress(temporary, &address, &length)) {
        ALOGE("cannot register service '%s': the temporary socket path '%s' is too long",
              checked.c_str(), temporary.c_str());
        return BAD_VALUE;
    }
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok()) {
        const int error = errno;
        ALOGE("cannot register service '%s': socket: %s", checked.c_str(), strerror(error));
        return -error;
    }
    unlink(temporary.c_str());  // left by a process that had this pid before
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        ALOGE("cannot register service '%s': bind '%s': %s", checked.c_str(), temporary.c_str(),
              strerror(error));
        return -error;
    }
    auto fail = [&](const char* what, int error) {
        ALOGE("cannot register service '%s': %s: %s", checked.c_str(), what, strerror(error));
        unlink(temporary.c_str());
        return -error;
    };
    if (listen(fd.get(), SOMAXCONN) != 0) return fail("listen", errno);
    struct stat st;
    if (stat(temporary.c_str(), &st) != 0) return fail("stat", errno);

    auto listener = std::make_shared<ListenerChannel>(std::move(fd), sp<BBinder>(local), checked);
    status_t status = IoLoop::instance().add(listener, EPOLLIN);
    if (status != NO_ERROR) return fail("watch", -status);
    {
        // From the rename on, a lookup in this process (one told of the new socket at once, by
        // the directory's watch) must find its own object, not connect to it as to a stranger.
        LockGuard guard(mLock);
        mPublishing[path] = CachedLocal{service, st.st_dev, st.st_ino};
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        {
            LockGuard guard(mLock);
            mPublishing.erase(path);
        }
        IoLoop::instance().remove(listener->channelId());
        return fail("rename", error);
    }

    Registration previous;
    {
        LockGuard guard(mLock);
        mPublishing.erase(path);
        Registration& entry = mRegistrations[path];
        previous = std::move(entry);
        entry = Registration{service, listener, st.st_dev, st.st_ino};
    }
    // The previous socket of this process can no longer be reached by name: close it.
    // Connections made to it before keep working.
    if (previous.listener != nullptr) IoLoop::instance().remove(previous.listener->channelId());
    return NO_ERROR;
}

void HostServiceManager::giveUp(const std::string& path, const std::string& name) const {
    // The process that has the name now is said when it is live and can be told (its
    // connection's SO_PEERCRED); a dead one's socket, or none, is not worth a line.
    base::unique_fd probe;
    if (connectTo(path, &probe) == 0) {
        ucred owner{};
        socklen_t length = sizeof(owner);
        if (getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &owner, &length) != 0) owner.pid = 0;
        ALOGW("service '%s' was registered again by pid %d; this process no longer serves it",
              name.c_str(), owner.pid);
    }
    dropRegistration(path);
}

void HostServiceManager::dropRegistration(const std::string& path) const {
    Registration dropped;  // released after the lock
    {
        LockGuard guard(mLock);
        auto it = mRegistrations.find(path);
        if (it == mRegistrations.end()) return;
        dropped = std::move(it->second);
        mRegistrations.erase(it);
    }
    if (dropped.listener != nullptr) IoLoop::instance().remove(dropped.listener->channelId());
}

sp<IBinder> HostServiceManager::checkService(const String16& name) const {
    std::string checked;
    std::string path;
    if (socketPath(name, &checked, &path) != NO_ERROR) return nullptr;
    return lookup(checked, path);
}

sp<IBinder> HostServiceManager::lookup(const std::string& name, const std::string& path) const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) ALOGW("cannot examine '%s': %s", path.c_str(), strerror(errno));
        // A registration of this process whose socket was removed is not found either.
        dropRegistration(path);
        return nullptr;
    }
    if (!S_ISSOCK(st.st_mode)) {
        ALOGW("ignoring '%s': not a socket", path.c_str());
        return nullptr;
    }

    sp<IBinder> cached;
    bool replaced = false;
    {
        LockGuard guard(mLock);
        auto publishing = mPublishing.find(path);
        if (publishing != mPublishing.end() &&
            sameFile(st, publishing->second.device, publishing->second.inode)) {
            return publishing->second.binder;
        }
        auto registration = mRegistrations.find(path);
        if (registration != mRegistrations.end()) {
            if (sameFile(st, registration->second.device, registration->second.inode)) {
                return registration->second.binder;
            }
            replaced = true;
        }
        auto proxy = mProxies.find(path);
        if (proxy != mProxies.end() && sameFile(st, proxy->second.device, proxy->second.inode)) {
            cached = proxy->second.proxy.promote();
        }
    }
    // Whoever has the name now, this process no longer serves it, and does not take it back
    // later (when the newer holder dies, the name is gone until someone registers it again).
    if (replaced) giveUp(path, name);
    if (cached != nullptr && cached->isBinderAlive()) return cached;
    cached.clear();
    return connect(name, path, st.st_dev, st.st_ino);
}

sp<IBinder> HostServiceManager::connect(const std::string& name, const std::string& path,
                                        dev_t device, ino_t inode) const {
    base::unique_fd fd;
    const int error = connectTo(path, &fd);
    if (error != 0) {
        if (error == ECONNREFUSED) {
            ALOGD("service '%s' was registered by a process that is gone", name.c_str());
        } else if (error == EAGAIN) {
            ALOGW("service '%s' takes no connections now (its backlog is full)", name.c_str());
        } else if (error != ENOENT) {
            ALOGW("cannot connect to service '%s': %s", name.c_str(), strerror(error));
        }
        return nullptr;
    }
    const int accepted = awaitAccepted(fd.get(), kAcceptTimeout);
    if (accepted != 0 && accepted != ETIMEDOUT) {
        if (accepted == ECONNRESET) {
            ALOGD("service '%s' was registered by a process that is going away", name.c_str());
        } else {
            ALOGW("service '%s' did not take the connection: %s", name.c_str(), strerror(accepted));
        }
        return nullptr;
    }
    // ETIMEDOUT: the server has not taken the connection yet (stopped, or very busy). The
    // proxy is handed out all the same; one-way calls are refused until the server takes it.
    auto connection = std::make_shared<ProxyConnection>(std::move(fd), name, accepted == 0);
    sp<IBinder> proxy = new BpBinder(connection);
    if (connection->attach() != NO_ERROR) return nullptr;
    LockGuard guard(mLock);
    mProxies[path] = CachedProxy{proxy, device, inode};
    return proxy;
}

sp<IBinder> HostServiceManager::getService(const String16& name) const {
    std::string checked;
    std::string path;
    if (socketPath(name, &checked, &path) != NO_ERROR) return nullptr;
    sp<IBinder> service = lookup(checked, path);
    if (service != nullptr) return service;

    // Wake up whenever an entry appears in the directory (a socket bound, or renamed into
    // place); look again then, and at the deadline.
    const std::string directory = directoryOf(path);
    base::unique_fd notify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (notify.ok() &&
        inotify_add_watch(notify.get(), directory.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        notify.reset();
    }
    ALOGI("waiting for service '%s'", checked.c_str());
    const auto deadline = std::chrono::steady_clock::now() + kGetServiceTimeout;
    for (;;) {
        service = lookup(checked, path);
        if (service != nullptr) return service;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) break;
        if (notify.ok()) {
            pollfd pfd{notify.get(), POLLIN, 0};
            poll(&pfd, 1, static_cast<int>(remaining.count()));
            char events[4096];
            while (read(notify.get(), events, sizeof(events)) > 0) {
            }
        } else {
            poll(nullptr, 0, static_cast<int>(std::min(remaining, kRecheckInterval).count()));
        }
    }
    ALOGW("service '%s' not found after waiting %lld ms", checked.c_str(),
          static_cast<long long>(kGetServiceTimeout.count()));
    return nullptr;
}

status_t HostServiceManager::registerForNotifications(
        const String16& name, const sp<LocalRegistrationCallback>& callback) {
    std::string checked;
    std::string path;
    status_t status = socketPath(name, &checked, &path);
    if (status != NO_ERROR) return status;
    if (callback == nullptr) {
        ALOGE("cannot watch service '%s': the callback is null", checked.c_str());
        return BAD_VALUE;
    }
    const std::string directory = directoryOf(path);
    sp<const HostServiceManager> self(this);
    return ServiceNotifier::instance().add(directory, checked, callback, [self, checked, path] {
        return self->lookup(checked, path);
    });
}

status_t HostServiceManager::unregisterForNotifications(
        const String16& name, const sp<LocalRegistrationCallback>& callback) {
    std::string checked;
    std::string path;
    status_t status = socketPath(name, &checked, &path);
    if (status != NO_ERROR) return status;
    const std::string directory = directoryOf(path);
    status = ServiceNotifier::instance().remove(directory, checked, callback);
    if (status != NO_ERROR) {
        ALOGE("no notification of service '%s' was asked for with this callback", checked.c_str());
    }
    return status;
}

Vector<String16> HostServiceManager::listServices(int /*dumpsysFlags*/) {
    Vector<String16> result;
    std::string directory;
    if (openServiceDirectory(&directory) != NO_ERROR) return result;
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (dir == nullptr) {
        ALOGE("cannot list service directory '%s': %s", directory.c_str(), strerror(errno));
        return result;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!isValidServiceName(name)) continue;
        const std::string path = directory + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        bool live = false;
        {
            LockGuard guard(mLock);
            auto registration = mRegistrations.find(path);
            live = registration != mRegistrations.end() &&
                   sameFile(st, registration->second.device, registration->second.inode);
        }
        // Another process's socket is live when a connection is accepted; a dead process's
        // refuses it.
        base::unique_fd probe;
        if (!live) live = connectTo(path, &probe) == 0;
        if (live) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) result.add(String16(name.c_str()));
    return result;
}

}  // namespace android::binder_internal
