// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <binder/IBinder.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include "Backoff.h"
#include "WatchMethod.h"

namespace panelmode::client {

// What the library's delivery thread is to do next.
enum class DeliveryWork {
    kNone,    // nothing waits to be delivered: the thread ends
    kLookUp,  // states wait for a service: look for one
    kRetry,   // states wait for a host that did not take them: send them again later
};

// Looks `name` up once: waitForService() for kWaitingThread (it returns once the service is
// there), checkService() otherwise.
template <typename Manager>
android::sp<android::IBinder> lookUpService(Manager& manager, const android::String16& name,
                                            WatchMethod method) {
    if constexpr (HasWaitForService<Manager>::value) {
        if (method == WatchMethod::kWaitingThread) return manager.waitForService(name);
    }
    return manager.checkService(name);
}

// The body of the library's delivery thread, which runs only while something waits to be
// delivered. `owner` decides, under its own lock, what is to be done, and says kNone exactly
// when it has recorded that the thread is gone (so that the next need starts a new one):
//   DeliveryWork nextWork();
//   bool serviceFound(const sp<IBinder>& binder);  // true once connected to it
//   bool retry();                                  // true when the host took something
// Between attempts that bring nothing the thread pauses as Backoff says, through
// `pause(milliseconds)`; a lookup that waits (waitForService()) needs no pause.
template <typename Manager, typename Owner, typename Pause>
void runDeliveryLoop(Owner& owner, Manager& manager, const android::String16& name,
                     WatchMethod method, Pause pause) {
    Backoff backoff;
    for (;;) {
        switch (owner.nextWork()) {
            case DeliveryWork::kNone:
                return;
            case DeliveryWork::kLookUp: {
                android::sp<android::IBinder> binder = lookUpService(manager, name, method);
                if (binder != nullptr && owner.serviceFound(binder)) {
                    backoff.reset();
                } else {
                    pause(backoff.nextMs());
                }
                break;
            }
            case DeliveryWork::kRetry:
                pause(backoff.nextMs());
                if (owner.retry()) backoff.reset();
                break;
        }
    }
}

}  // namespace panelmode::client
