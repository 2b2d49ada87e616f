// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/RpcServer.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include "RegistrationWatcher.h"

namespace panelmode::test {

// The service manager of a process of the platform suite, for a libbinder that has only its RPC
// transport. Services live as unix sockets in one directory ($BINDER_SERVICE_DIR, read at each
// call as the host binder layer does; /tmp/panelmode-platform-<uid> without it), one per name:
// - addService() serves the object as the root object of an RpcServer on a socket of its own,
//   which replaces the name's socket in one step (a rename), so that a registration again, also
//   of a name left behind by a dead process, takes over the name; the servers of replaced
//   objects keep serving the clients that still hold them;
// - checkService() answers a name registered in this process with the local object; otherwise
//   it opens an RpcSession with one incoming thread (so that the caller can hear the object's
//   death; PANELMODE_STANDIN_INCOMING_THREADS=0 opens sessions without one) and descriptors
//   passed over the unix socket, and returns its root object, or null when no live process
//   serves the name;
// - "permission" is answered in every process with a controller that grants each permission to
//   callers of this process's uid, as the platform's permission service would for its own;
// - registerForNotifications() runs the callback's onServiceRegistration() on a thread of the
//   stand-in each time the name is registered, by any process, and once at once when it is
//   registered already; waitForService() and getService() wait for a registration at most 5 s.
// Never destroyed once installed with setDefaultServiceManager(), like a process's own.
class StandInServiceManager : public android::IServiceManager {
public:
    StandInServiceManager();

    // Installs a new stand-in as this process's default service manager.
    static void install();

    android::sp<android::IBinder> getService(const android::String16& name) const override;
    android::sp<android::IBinder> checkService(const android::String16& name) const override;
    android::status_t addService(const android::String16& name,
                                 const android::sp<android::IBinder>& service, bool allowIsolated,
                                 int dumpsysFlags) override;
    android::Vector<android::String16> listServices(int dumpsysFlags) override;
    android::sp<android::IBinder> waitForService(const android::String16& name) override;
    bool isDeclared(const android::String16& name) override;
    android::Vector<android::String16> getDeclaredInstances(
            const android::String16& interface) override;
    std::optional<android::String16> updatableViaApex(const android::String16& name) override;
    android::Vector<android::String16> getUpdatableNames(
            const android::String16& apexName) override;
    std::optional<ConnectionInfo> getConnectionInfo(const android::String16& name) override;
    android::status_t registerForNotifications(
            const android::String16& name,
            const android::sp<LocalRegistrationCallback>& callback) override;
    android::status_t unregisterForNotifications(
            const android::String16& name,
            const android::sp<LocalRegistrationCallback>& callback) override;
    std::vector<ServiceDebugInfo> getServiceDebugInfo() override;

    android::IBinder* onAsBinder() override { return mSelf.get(); }

private:
    ~StandInServiceManager() override = default;

    // The directory of the service sockets, made when missing; empty when it cannot be.
    static std::string serviceDirectory();
    android::sp<android::IBinder> connect(const std::string& path) const;
    android::sp<android::IBinder> waitFor(const std::string& name, int timeoutMs) const;

    struct Notification {
        std::string name;
        android::sp<LocalRegistrationCallback> callback;
        int watchId;
    };

    const android::sp<android::IBinder> mSelf;        // what asBinder() of this object gives
    const android::sp<android::IBinder> mPermission;  // the "permission" service
    mutable std::mutex mLock;
    // The latest object that this process registered under each socket path, and the socket
    // file it bound: the name is this process's while that file is the one the path names.
    struct LocalService {
        android::sp<android::IBinder> binder;
        dev_t device;
        ino_t inode;
    };
    std::map<std::string, LocalService> mLocal;  // guarded by mLock
    // Every server this process started, replaced ones included: never shut down.
    std::vector<android::sp<android::RpcServer>> mServers;  // guarded by mLock
    std::vector<Notification> mNotifications;               // guarded by mLock
    int mNextSocket = 0;                                    // guarded by mLock
    RegistrationWatcher mWatcher;
};

}  // namespace panelmode::test
