// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>
#include <utils/Vector.h>

namespace android {

// The registry of named services shared by the processes of one service directory.
class IServiceManager : public IInterface {
public:
    static const int DUMP_FLAG_PRIORITY_CRITICAL = 1 << 0;
    static const int DUMP_FLAG_PRIORITY_HIGH = 1 << 1;
    static const int DUMP_FLAG_PRIORITY_NORMAL = 1 << 2;
    static const int DUMP_FLAG_PRIORITY_DEFAULT = 1 << 3;
    static const int DUMP_FLAG_PRIORITY_ALL = DUMP_FLAG_PRIORITY_CRITICAL |
                                              DUMP_FLAG_PRIORITY_HIGH | DUMP_FLAG_PRIORITY_NORMAL |
                                              DUMP_FLAG_PRIORITY_DEFAULT;
    static const int DUMP_FLAG_PROTO = 1 << 4;

    // "android.os.IServiceManager"
    virtual const String16& getInterfaceDescriptor() const = 0;

    // checkService(), waiting a few seconds for the service to appear.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // The service now, never waiting: the local object when this process registered it, a
    // proxy when another live process did, null otherwise.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    // Registers a local binder; a later registration of the same name replaces it.
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false,
                                int dumpsysFlags = DUMP_FLAG_PRIORITY_DEFAULT) = 0;
    // The names of the live services, sorted.
    virtual Vector<String16> listServices(int dumpsysFlags = DUMP_FLAG_PRIORITY_ALL) = 0;

    // Told when a service is registered, or registered again (by a new process, or by the same
    // one with a new object), with the binder that checkService() gives for it then.
    struct LocalRegistrationCallback : public virtual RefBase {
        virtual void onServiceRegistration(const String16& instance, const sp<IBinder>& binder) = 0;
        virtual ~LocalRegistrationCallback() {}
    };

    // Calls `callback` (held strongly until unregistered) whenever `name` is registered from
    // now on, and once soon after this call when it is registered already. The call comes on a
    // thread of the layer, never while the caller's call is inside the layer, so it may take the
    // caller's locks. BAD_VALUE for a name that cannot be a service's or a null callback.
    virtual status_t registerForNotifications(const String16& name,
                                              const sp<LocalRegistrationCallback>& callback) = 0;
    // Ends what registerForNotifications() began for this name and callback: no call starts
    // after this returns. BAD_VALUE when they were not registered.
    virtual status_t unregisterForNotifications(const String16& name,
                                                const sp<LocalRegistrationCallback>& callback) = 0;

protected:
    ~IServiceManager() override;
};

// The process's service manager; never null.
sp<IServiceManager> defaultServiceManager();

// Replaces the service manager of this process, for tests. Only before the first
// defaultServiceManager(); aborts otherwise.
void setDefaultServiceManager(const sp<IServiceManager>& sm);

// Whether the caller of the transaction that this thread runs (outside a transaction, this
// process) holds `permission`. The platform asks its permission controller; the host layer has
// none, and grants every permission to a caller of this process's uid and to root, and none to
// any other (logged, as the platform logs it: "Permission failure: <permission> from uid=<uid>
// pid=<pid>"). The second form also gives the caller's pid and uid.
bool checkCallingPermission(const String16& permission);
bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid);
bool checkPermission(const String16& permission, pid_t pid, uid_t uid,
                     bool logPermissionFailure = true);

template <typename INTERFACE>
status_t getService(const String16& name, sp<INTERFACE>* outService) {
    const sp<IServiceManager> sm = defaultServiceManager();
    *outService = interface_cast<INTERFACE>(sm->getService(name));
    return *outService != nullptr ? NO_ERROR : NAME_NOT_FOUND;
}

}  // namespace android
