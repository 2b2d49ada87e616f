// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <binder/IBinder.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/Singleton.h>
#include <utils/StrongPointer.h>

#include <panelmode/IPanelService.h>

// The connection of one process to the host's "panel_native" service. Created on first use and
// never destroyed; it looks the service up without waiting for it, follows its death, and looks
// it up again on the next use after a death or a failed lookup.
//
// It also remembers what this process reported, so that a host that has not heard from this
// process yet is brought up to date:
// - the last state that this process was asked to report for each kind (view, texture, single
//   layer), as the raw integer, whether or not that report could be delivered;
// - which service binder those reports went to. A different binder (the first host reached, a
//   new host after a death, a host that re-created its service object) has not heard from this
//   process: the next report first re-sends the remembered states of the other kinds that are
//   not 0, each logged as "<function>: state=<n>, re-sent to a new host", then itself. Reports
//   to a binder that has heard this process are sent as they are, and nothing is re-sent;
// - the texture state last sent to that binder (sLastTextureVideoState in the source): a
//   texture report that repeats it is neither logged nor sent. A new binder starts at 0, the
//   state a new host starts with.
// All of it is guarded by mLock, so that reports racing right after a reconnection re-send
// once, not once each.
//
// Ordering: towards a host in another process, the re-sent states and the report are handed to
// the one-way transport while mLock is held (that never waits for the host), so reports of any
// kinds may overlap on several threads of this process, the texture ones included: the host
// hears them in the order in which they took mLock. Inside the host process itself the service
// is the local object and the calls run the arbiter and the host's callback on the caller's
// thread, with no lock of this class held (the callback may report again); there, calls of
// iPanelNotifyTextureVideoState() must not overlap, and the first report after the service
// object was created must not overlap another report.
//
// Locks: the singleton lock guards creation; mLock guards the connection and the memory above.
// Creation takes the new object's mLock inside the singleton lock (before the object is
// published); a reconnection takes the singleton lock inside mLock. The death notification
// takes mLock alone.
class PanelModeService : public android::Singleton<PanelModeService> {
public:
    // The service, or null when it cannot be had right now. While connected this makes no
    // binder call and allocates nothing; otherwise it makes one lookup, never waiting.
    static android::sp<panelmode::IPanelService> getPanelModeService();

    // Remembers `state` as the last one asked for `kind` (MSG_VIEW_VIDEO_STATE,
    // MSG_TEXTURE_VIDEO_STATE or MSG_SF_SINGLE_LAYER) and sends it as described above: through
    // getPanelModeService(), after the re-sent states when the service has not heard from this
    // process yet, and not at all when it is a texture state that repeats the last one sent to
    // the same service. Logs "<function>: state=<n>" for each report sent. Another kind is
    // ignored. What the iPanelNotify* functions call.
    static void report(int kind, int state);

    // Drops the connection, so that the next use looks the service up again. What this process
    // reported is kept.
    void panelModeServiceDied();

private:
    friend class android::Singleton<PanelModeService>;

    // Hears of the death of the service's binder and drops the connection.
    class PanelModeDeathRecipient : public android::IBinder::DeathRecipient {
    public:
        explicit PanelModeDeathRecipient(PanelModeService* owner) : mOwner(owner) {}
        void binderDied(const android::wp<android::IBinder>& who) override;

    private:
        PanelModeService* mOwner;  // never destroyed, so never dangling
    };

    static constexpr int kKindCount = 3;

    PanelModeService();

    // One lookup and, when it finds the service, one subscription to its death. Requires mLock.
    void connectLocked();
    // The connection, reconnecting while disconnected. Requires mLock.
    android::sp<panelmode::IPanelService> serviceLocked();

    android::sp<panelmode::IPanelService> mService;                 // guarded by mLock
    android::sp<android::IBinder::DeathRecipient> mDeathRecipient;  // guarded by mLock
    bool mReconnect = false;                                        // guarded by mLock
    bool mLocal = false;  // guarded by mLock; mService is this process's own object
    // The last state asked for each kind, sent or not. Guarded by mLock.
    int32_t mRequested[kKindCount] = {0, 0, 0};
    // The service binder that the memory of what was sent refers to (weak: an identity that
    // keeps nothing alive and that a later object at the same address cannot take), and whether
    // it has been brought up to date. Guarded by mLock.
    android::wp<android::IBinder> mTarget;
    bool mTargetUpToDate = false;
    android::Mutex mLock;
};
