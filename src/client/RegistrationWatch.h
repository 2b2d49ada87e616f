// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include "WatchMethod.h"

namespace panelmode::client {

// Asks the service manager to call `onRegistered(binder)` whenever a service is registered,
// where its header offers registration callbacks (see WatchMethod.h); start() and stop() are
// called by one thread at a time. Where the header has none, start() answers INVALID_OPERATION
// and nothing is asked.
template <typename Manager, bool = HasRegistrationCallback<Manager>::value>
class RegistrationWatch {
public:
    android::status_t start(Manager& /*manager*/, const android::String16& /*name*/,
                            void (* /*onRegistered*/)(const android::sp<android::IBinder>&)) {
        return android::INVALID_OPERATION;
    }
    void stop(Manager& /*manager*/, const android::String16& /*name*/) {}
};

template <typename Manager>
class RegistrationWatch<Manager, true> {
public:
    // Registers a callback for `name` (the manager holds it until stop()). When the service is
    // registered already, the manager calls it soon, on one of its threads.
    android::status_t start(Manager& manager, const android::String16& name,
                            void (*onRegistered)(const android::sp<android::IBinder>&)) {
        android::sp<Callback> callback = new Callback(onRegistered);
        const android::status_t status = manager.registerForNotifications(name, callback);
        if (status == android::NO_ERROR) mCallback = callback;
        return status;
    }
    // Withdraws the callback of start(); a call already on its way may still come.
    void stop(Manager& manager, const android::String16& name) {
        if (mCallback == nullptr) return;
        manager.unregisterForNotifications(name, mCallback);
        mCallback.clear();
    }

private:
    class Callback : public Manager::LocalRegistrationCallback {
    public:
        explicit Callback(void (*onRegistered)(const android::sp<android::IBinder>&))
            : mOnRegistered(onRegistered) {}
        void onServiceRegistration(const android::String16& /*instance*/,
                                   const android::sp<android::IBinder>& binder) override {
            if (binder != nullptr) mOnRegistered(binder);
        }

    private:
        void (*const mOnRegistered)(const android::sp<android::IBinder>&);
    };

    android::sp<Callback> mCallback;
};

}  // namespace panelmode::client
