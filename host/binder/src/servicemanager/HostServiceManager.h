// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>
#include <utils/Vector.h>

#include "runtime/Mutex.h"

namespace android::binder_internal {

class ListenerChannel;

// The service manager of the host layer: services are listening sockets named after them in
// the service directory (see ServiceDirectory.h). There is no manager process: each process
// binds its own services' sockets and connects to other processes' ones.
class HostServiceManager : public IServiceManager {
public:
    HostServiceManager();

    const String16& getInterfaceDescriptor() const override;
    sp<IBinder> getService(const String16& name) const override;
    sp<IBinder> checkService(const String16& name) const override;
    status_t addService(const String16& name, const sp<IBinder>& service, bool allowIsolated,
                        int dumpsysFlags) override;
    Vector<String16> listServices(int dumpsysFlags) override;
    status_t registerForNotifications(const String16& name,
                                      const sp<LocalRegistrationCallback>& callback) override;
    status_t unregisterForNotifications(const String16& name,
                                        const sp<LocalRegistrationCallback>& callback) override;

protected:
    ~HostServiceManager() override;
    IBinder* onAsBinder() override;

private:
    // A service registered by this process, by socket path.
    struct Registration {
        sp<IBinder> binder;
        std::shared_ptr<ListenerChannel> listener;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // A registration of this process whose socket is being renamed into place.
    struct CachedLocal {
        sp<IBinder> binder;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // The proxy last made for a socket path, so that lookups of one live service give one
    // proxy, as on the platform.
    struct CachedProxy {
        wp<IBinder> proxy;
        dev_t device = 0;
        ino_t inode = 0;
    };

    // Checks the name and the directory (logging what is wrong) and gives the socket path.
    status_t socketPath(const String16& name, std::string* outName, std::string* outPath) const;
    // checkService() for a checked name.
    sp<IBinder> lookup(const std::string& name, const std::string& path) const;
    sp<IBinder> connect(const std::string& name, const std::string& path, dev_t device,
                        ino_t inode) const;
    // Forgets the registration of `path` (and closes its listening socket).
    void dropRegistration(const std::string& path) const;
    // Binds a listening socket for `service` and renames it over `path`. Called with mAddLock.
    status_t publish(const std::string& name, const std::string& path,
                     const sp<IBinder>& service) const;
    // Another socket (or none) has the name of this process's registration at `path`: the
    // registration is forgotten, with a line naming the process that has it when that one is
    // live.
    void giveUp(const std::string& path, const std::string& name) const;

    const sp<BBinder> mBinder;  // what asBinder() of the manager gives

    // Serialises addService() in this process, so that the socket renamed last is the one
    // registered last.
    mutable Mutex mAddLock;

    mutable Mutex mLock;
    mutable std::map<std::string, Registration> mRegistrations GUARDED_BY(mLock);
    mutable std::map<std::string, CachedProxy> mProxies GUARDED_BY(mLock);
    mutable std::map<std::string, CachedLocal> mPublishing GUARDED_BY(mLock);
    mutable unsigned mTemporaryCount GUARDED_BY(mLock) = 0;
};

}  // namespace android::binder_internal
