// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <binder/IBinder.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/Singleton.h>
#include <utils/StrongPointer.h>

#include <panelmode/IPanelService.h>

#include "../common/ThreadAnnotations.h"
#include "PendingReports.h"

// The connection of one process to the host's "panel_native" service. Created on first use and
// never destroyed; it looks the service up without waiting for it, follows its death, and looks
// it up again on the next use after a death or a failed lookup.
//
// It remembers, per kind of report (view, texture, single layer), the newest state this process
// asked for, and brings every host to it on its own:
// - A report is handed to the host's one-way transport at once when it can be. When it cannot
//   (the transport refuses it: the host is busy or stopped and its queue full, or the host is
//   dead, or there is no service), the kind stays pending: a newer report of the kind replaces
//   the pending one, so at most one state per kind waits, and the newest goes out as soon as a
//   host can take it. Per kind the host hears the newest state last; across kinds the reports
//   keep their order wherever nothing was refused.
// - A host that has not heard from this process (the first one reached, a new one after the
//   host died, a new service object) is first re-sent the states that are not 0, each logged as
//   "<function>: state=<n>, re-sent to a new host", in kind order, once, under mLock.
// - After a death notice, and after a report that found no service, a process that holds a
//   state a new host has not heard waits for the service to appear and then connects and sends
//   it, with no further report needed. How it waits is chosen when the library is built, from
//   what the service manager's header declares: registerForNotifications() (the platform from
//   Android 13 on, and the host binder layer), which starts no thread; else waitForService() on
//   a thread of the library (Android 11, 12); else checkService() on a thread of the library,
//   every 50 ms at first and then less often, up to once a second. A host that refused a report
//   is tried again when the host binder layer says it has room (a hook it alone has), else from
//   that same thread with the same pauses. This thread, the library's only one, runs only while
//   a state waits to be delivered, and ends when none does.
// - A texture report that repeats the texture state last handed to the current host (not one
//   the transport refused) is neither logged nor sent. A new host starts at 0.
// - At exit (an atexit handler), the process waits, at most 5 s, for its pending states (at most
//   one per kind) to go to a connected host; never for states that newer ones replaced, and not
//   for a host to appear.
// - A process forked (without exec) from one that used binder through the library never uses
//   binder nor this connection (ForkGuard.h): its reports are dropped, with one log line per
//   process, getPanelModeService() gives null, and its exit handler returns at once.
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
// published); nothing takes the singleton lock while it holds mLock. The death notification,
// the registration callback and the room hook take mLock alone. Registering for notifications
// (under mRegisterLock, which is taken before mLock and never inside it) and waiting for the
// service happen with mLock not held, so that a service manager's callback, which takes mLock,
// never waits for a thread that waits for the service manager.
class PanelModeService : public android::Singleton<PanelModeService> {
public:
    // What became of a report.
    enum class ReportOutcome {
        kSent,              // handed to the host (run by it, for the host's own process)
        kRepeat,            // not sent: a texture state the host was handed last already
        kPendingBusy,       // the host did not take it now; it goes when it can take it
        kPendingNoService,  // no host now; it goes to the host that registers
        kNotNeeded,         // not sent: 0 while no host exists, which a new host starts with
        kIgnored,           // not a kind of report
        kDroppedInChild,    // not sent: a forked child of a binder user cannot use binder
    };

    // The service, or null when it cannot be had right now. While connected this makes no
    // binder call and allocates nothing; otherwise it makes one lookup, never waiting.
    static android::sp<panelmode::IPanelService> getPanelModeService();

    // Remembers `state` as the newest one for `kind` (MSG_VIEW_VIDEO_STATE,
    // MSG_TEXTURE_VIDEO_STATE or MSG_SF_SINGLE_LAYER) and sends it as described above, through
    // getPanelModeService(). Logs "<function>: state=<n>" for each state handed to a host. What
    // the iPanelNotify* functions call, ignoring the outcome.
    static ReportOutcome report(int kind, int state);

    // The kinds whose newest state waits to be delivered (0 to 3).
    static size_t pendingReports();
    // Waits up to `timeoutMs` until no state waits: kSent then; otherwise kPendingBusy while a
    // host is connected, kPendingNoService while none is. In a forked child (ForkGuard.h),
    // kDroppedInChild at once: what the parent left pending is not the child's to deliver.
    static ReportOutcome waitForPendingReports(int timeoutMs);

    // Drops the connection, so that the next use looks the service up again. What this process
    // reported, and what the host was handed, is kept.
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

    // Everything that delivers what waits: the reports' bookkeeping, the delivery thread, and
    // the callbacks of the service manager and of the host layer (PanelModeService.cpp).
    class Delivery;

    // Where a notification of the service's registration comes from (registerForNotifications).
    enum Registration { kNotAsked, kRegistered, kRefused };

    PanelModeService();

    // One lookup and, when it finds the service, one subscription to its death.
    void connectLocked() REQUIRES(mLock);
    // The connection, reconnecting while disconnected.
    android::sp<panelmode::IPanelService> serviceLocked() REQUIRES(mLock);

    // What this process reported, and what the current host was handed: the texture state
    // among it (mReports.lastTextureVideoState()) is what the repeat rule compares with.
    panelmode::client::PendingReports mReports GUARDED_BY(mLock);
    android::sp<panelmode::IPanelService> mService GUARDED_BY(mLock);
    android::sp<android::IBinder::DeathRecipient> mDeathRecipient GUARDED_BY(mLock);
    bool mReconnect GUARDED_BY(mLock) = false;
    bool mLocal GUARDED_BY(mLock) = false;  // mService is this process's own object
    // The service binder that the memory of what was handed refers to (weak: an identity that
    // keeps nothing alive and that a later object at the same address cannot take).
    android::wp<android::IBinder> mTarget GUARDED_BY(mLock);
    // The host did not take what is due; it is tried again when the room hook (mRoomListener,
    // which the proxy holds weakly) says so, else from the delivery thread.
    bool mAwaitingRoom GUARDED_BY(mLock) = false;
    bool mRetryFromThread GUARDED_BY(mLock) = false;
    android::sp<android::RefBase> mRoomListener GUARDED_BY(mLock);
    uint32_t mSendFlags GUARDED_BY(mLock) = 0;  // the room hook's flag, with its listener
    // The current or last connection's death cannot be heard: it serves one delivery and goes,
    // and the delivery thread looks again (a registration callback would not come for a host
    // that holds the name already). Logged once per episode.
    bool mNotKept GUARDED_BY(mLock) = false;
    bool mThreadRunning GUARDED_BY(mLock) = false;
    bool mExiting GUARDED_BY(mLock) = false;  // the process is exiting, nothing more starts
    android::Condition mChanged;  // with mLock: the due states or the connection changed
    std::atomic<int> mRegistration{kNotAsked};
    // Serialises the registration; taken before mLock, never inside it.
    android::Mutex mRegisterLock ACQUIRED_BEFORE(mLock);
    android::Mutex mLock;
};
