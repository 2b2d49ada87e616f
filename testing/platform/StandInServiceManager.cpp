// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PlatformStandIn"

#include "StandInServiceManager.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <binder/Binder.h>
#include <binder/RpcSession.h>
#include <log/log.h>
#include <utils/String8.h>

#include "SelfUidPermissionController.h"

namespace panelmode::test {

using android::IBinder;
using android::RpcServer;
using android::RpcSession;
using android::sp;
using android::status_t;
using android::String16;
using android::String8;
using android::Vector;
using UniqueFd = android::base::unique_fd;

namespace {

// Maps service names to unix sockets in one directory, so that processes find each other's binder
// objects through the file system. addService() binds an RpcServer to a hidden temporary socket,
// notes its device and inode in mLocal and renames it to the service's name; checkService()
// compares those numbers to choose between the local object and a new RpcSession. Waiting and
// notifications both use inotify only as a hint and then ask checkService() again. mLock guards
// the tables and is not held while a session is opened or mWatcher is called.
constexpr int kWaitForServiceMs = 5000;

// The incoming threads of each session that checkService() opens: 1, or what
// PANELMODE_STANDIN_INCOMING_THREADS says (0 makes sessions on which linkToDeath() fails, as a
// client that set up its sessions so would have).
size_t incomingThreads() {
    const char* text = getenv("PANELMODE_STANDIN_INCOMING_THREADS");
    if (text == nullptr || text[0] == '\0') return 1;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    // Trailing characters or a value above 8 fall back to 1: "0" gives 0, while "3x" and "9" give
    // 1.
    return *end == '\0' && value <= 8 ? value : 1;
}
const char kPermissionService[] = "permission";

// The name becomes a file name in the service directory, so '/' is not among the allowed
// characters. The leading dot is kept for the temporary sockets of addService(), which
// listServices() skips.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Strictly less, to leave room for the terminating null: a sun_path of 108 bytes takes a path of
// at most 107.
bool fitsSocketAddress(const std::string& path) {
    return path.size() < sizeof(sockaddr_un::sun_path);
}

}  // namespace

StandInServiceManager::StandInServiceManager()
    : mSelf(sp<android::BBinder>::make()), mPermission(sp<SelfUidPermissionController>::make()) {}

void StandInServiceManager::install() {
    android::setDefaultServiceManager(sp<StandInServiceManager>::make());
}

std::string StandInServiceManager::serviceDirectory() {
    const char* fromEnvironment = getenv("BINDER_SERVICE_DIR");
    std::string dir = fromEnvironment != nullptr && fromEnvironment[0] != '\0'
                              ? fromEnvironment
                              : "/tmp/panelmode-platform-" + std::to_string(getuid());
    // An existing directory is the usual case, since lookups come through here too. mkdir() makes
    // only the last component, so the parent must exist.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        ALOGE("cannot make the service directory %s: %s", dir.c_str(), strerror(errno));
        return "";
    }
    return dir;
}

sp<IBinder> StandInServiceManager::connect(const std::string& path) const {
    if (access(path.c_str(), F_OK) != 0) return nullptr;  // never registered: nothing to log
    sp<RpcSession> session = RpcSession::make();
    // One incoming thread: the server's side of the session reaches this process through it,
    // death notifications included (linkToDeath() refuses a session without one).
    session->setMaxIncomingThreads(incomingThreads());
    // The session's options have to be set before the setup below makes its connections.
    session->setFileDescriptorTransportMode(RpcSession::FileDescriptorTransportMode::UNIX);
    // A socket file left by a dead process passes access() but refuses the connection, so it ends
    // here as null too.
    if (session->setupUnixDomainClient(path.c_str()) != android::OK) return nullptr;
    return session->getRootObject();
}

sp<IBinder> StandInServiceManager::checkService(const String16& name16) const {
    const std::string name(String8(name16).c_str());
    if (name == kPermissionService) return mPermission;
    if (!validName(name)) return nullptr;
    const std::string dir = serviceDirectory();
    if (dir.empty()) return nullptr;
    const std::string path = dir + "/" + name;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto local = mLocal.find(path);
        struct stat socketFile;
        // The path alone does not show whose socket it is, as another process may have renamed its
        // own over it. If this process bound inode 70 and the path now names inode 81, the test
        // fails and the lookup connects to the new owner.
        if (local != mLocal.end() && stat(path.c_str(), &socketFile) == 0 &&
            socketFile.st_dev == local->second.device && socketFile.st_ino == local->second.inode) {
            return local->second.binder;
        }
    }
    return connect(path);
}

status_t StandInServiceManager::addService(const String16& name16, const sp<IBinder>& service,
                                           bool /*allowIsolated*/, int /*dumpsysFlags*/) {
    const std::string name(String8(name16).c_str());
    // checkService() answers "permission" before it looks at any socket, so a registration under
    // that name would never be found.
    if (!validName(name) || name == kPermissionService) {
        ALOGE("addService: refused name \"%s\"", name.c_str());
        return android::BAD_VALUE;
    }
    if (service == nullptr || service->localBinder() == nullptr) {
        ALOGE("addService(%s): only a local object of this process can be served", name.c_str());
        return android::INVALID_OPERATION;
    }
    const std::string dir = serviceDirectory();
    if (dir.empty()) return android::UNKNOWN_ERROR;
    const std::string path = dir + "/" + name;
    std::string bound;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // The pid and the counter keep processes and threads apart: the first socket of process
        // 1234 is ".bind-1234-0".
        bound = dir + "/.bind-" + std::to_string(getpid()) + "-" + std::to_string(mNextSocket++);
    }
    if (!fitsSocketAddress(path) || !fitsSocketAddress(bound)) {
        ALOGE("addService(%s): the path %s is too long for a unix socket", name.c_str(),
              path.c_str());
        return android::BAD_VALUE;
    }
    // An earlier process with the same pid may have left this file, and binding to an existing
    // path fails.
    unlink(bound.c_str());

    sp<RpcServer> server = RpcServer::make();
    server->setSupportedFileDescriptorTransportModes(
            {RpcSession::FileDescriptorTransportMode::NONE,
             RpcSession::FileDescriptorTransportMode::UNIX});
    server->setRootObject(service);
    if (status_t status = server->setupUnixDomainServer(bound.c_str()); status != android::OK) {
        ALOGE("addService(%s): cannot serve on %s: %d", name.c_str(), bound.c_str(), status);
        return status;
    }
    struct stat socketFile;
    // A rename keeps device and inode, so the numbers read here still identify the socket under
    // its final name.
    if (stat(bound.c_str(), &socketFile) != 0) {
        const int error = errno;
        ALOGE("addService(%s): %s vanished: %s", name.c_str(), bound.c_str(), strerror(error));
        return -error;  // never started: the server closes its socket when it goes
    }
    // Started before the rename, so that a client that finds the name finds a running server
    // behind it.
    server->start();
    {
        std::lock_guard<std::mutex> guard(mLock);
        mServers.push_back(server);
        // Entered before the rename, so that the entry already matches when the path starts to
        // name the new socket. Until then the inodes differ and a lookup goes through connect().
        mLocal[path] = {service, socketFile.st_dev, socketFile.st_ino};
    }
    // The name moves to the new socket in one step: a client finds the old object or the new
    // one, never neither.
    if (rename(bound.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ALOGE("addService(%s): cannot take the name: %s", name.c_str(), strerror(error));
        unlink(bound.c_str());
        return -error;
    }
    return android::OK;
}

// Looks the name up at least once, even when no time is left, and again after each wake or step
// until the deadline. Without an inotify descriptor it gives up after the first lookup.
sp<IBinder> StandInServiceManager::waitFor(const std::string& name, int timeoutMs) const {
    const std::string dir = serviceDirectory();
    UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!dir.empty() && inotify.get() >= 0) {
        inotify_add_watch(inotify.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looked up after the watch is set, so that a registration in between is not missed.
        sp<IBinder> binder = checkService(String16(name.c_str()));
        if (binder != nullptr) return binder;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || inotify.get() < 0) break;
        struct pollfd ready = {inotify.get(), POLLIN, 0};
        // Bounded in steps, so that a registration whose event was drained by an earlier round
        // but whose process was not serving yet is looked up again.
        if (poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100))) > 0) {
            char drain[4096];
            while (read(inotify.get(), drain, sizeof(drain)) > 0) {
            }
        }
    }
    ALOGW("waited %d ms for service %s in vain", timeoutMs, name.c_str());
    return nullptr;
}

sp<IBinder> StandInServiceManager::getService(const String16& name) const {
    return waitFor(String8(name).c_str(), kWaitForServiceMs);
}

sp<IBinder> StandInServiceManager::waitForService(const String16& name) {
    return waitFor(String8(name).c_str(), kWaitForServiceMs);
}

Vector<String16> StandInServiceManager::listServices(int /*dumpsysFlags*/) {
    Vector<String16> names;
    const std::string dir = serviceDirectory();
    DIR* listing = dir.empty() ? nullptr : opendir(dir.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        // The dot entries include the temporary sockets. Only files are looked at, so the name of
        // a dead process is still listed, and "permission", which has no socket, is not.
        if (entry->d_name[0] != '.') names.add(String16(entry->d_name));
    }
    closedir(listing);
    return names;
}

// The queries from here to getConnectionInfo() give fixed empty answers and read no state.
bool StandInServiceManager::isDeclared(const String16& /*name*/) {
    return false;
}

Vector<String16> StandInServiceManager::getDeclaredInstances(const String16& /*interface*/) {
    return {};
}

std::optional<String16> StandInServiceManager::updatableViaApex(const String16& /*name*/) {
    return std::nullopt;
}

Vector<String16> StandInServiceManager::getUpdatableNames(const String16& /*apexName*/) {
    return {};
}

std::optional<android::IServiceManager::ConnectionInfo> StandInServiceManager::getConnectionInfo(
        const String16& /*name*/) {
    return std::nullopt;
}

status_t StandInServiceManager::registerForNotifications(
        const String16& name16, const sp<LocalRegistrationCallback>& callback) {
    const std::string name(String8(name16).c_str());
    const std::string dir = serviceDirectory();
    if (callback == nullptr || !validName(name) || dir.empty()) return android::BAD_VALUE;
    // The initial run covers a name that is registered already; when it is not, checkService()
    // gives null and the callback is left alone. Capturing `this` relies on mWatcher being the
    // last member: it is destroyed first and joins its thread while the others still exist.
    const int id = mWatcher.add(dir, name, [this, name16, callback] {
        sp<IBinder> binder = checkService(name16);
        if (binder != nullptr) callback->onServiceRegistration(name16, binder);
    });
    if (id < 0) return android::UNKNOWN_ERROR;
    std::lock_guard<std::mutex> guard(mLock);
    mNotifications.push_back({name, callback, id});
    return android::OK;
}

status_t StandInServiceManager::unregisterForNotifications(
        const String16& name16, const sp<LocalRegistrationCallback>& callback) {
    const std::string name(String8(name16).c_str());
    int id = -1;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto it = mNotifications.begin(); it != mNotifications.end(); ++it) {
            // Name and callback must both match, and one call removes one entry: a pair registered
            // twice has to be unregistered twice.
            if (it->name == name && it->callback == callback) {
                id = it->watchId;
                mNotifications.erase(it);
                break;
            }
        }
    }
    if (id < 0) return android::BAD_VALUE;
    mWatcher.remove(id);
    return android::OK;
}

std::vector<android::IServiceManager::ServiceDebugInfo>
StandInServiceManager::getServiceDebugInfo() {
    return {};
}

}  // namespace panelmode::test
