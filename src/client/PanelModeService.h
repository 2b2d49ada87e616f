// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <binder/IBinder.h>
#include <utils/Condition.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/Singleton.h>
#include <utils/StrongPointer.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelKinds.h>

#include "../common/ThreadAnnotations.h"
#include "Backoff.h"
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
//   connection was lost, a new service object) is first re-sent the states that are not 0, and
//   the 0 of a kind that a lost host held on (it may be the same living process), each logged
//   as "<function>: state=<n>, re-sent to a new host", in kind order, once.
// - Whatever waits is delivered by the library's one thread ("panelmode:send"), which runs only
//   while a state waits and ends when none does. It does one thing, the same on every
//   platform and transport: after a pause (50 ms, doubling up to 1 s; see Backoff), it looks
//   the service up (checkService()) when there is no connection, or hands the due states
//   again to a host that refused them. So a process needs no binder thread pool to bring a new
//   host up to date: nothing waits for a callback that only a thread pool would hear.
// - A process that cannot hear its host's death (the binder driver tells it only to a thread of
//   the binder thread pool, and this process started none: BinderFeatures.h) would not know
//   that a new host needs its states. While it is connected to a host in another process and
//   holds a state that a new host would be due (one that is not 0), the thread stays and, once
//   a second (the pauses' longest), sends the host a one-way ping: a ping answered DEAD_OBJECT
//   is the host's death, as a notice is. It asks the host, never the service manager, so that
//   it costs the service manager nothing and never calls it while none runs. The thread ends
//   once every state is 0 or the pool has started (at the end of its pause, so that states
//   turned on and off in turn do not start a thread each time), or the process exits.
// - A send answered DEAD_OBJECT is the host's death, as a death notice is: the connection is
//   dropped and the thread looks for the next host. Every connection lost this way, or by a
//   notice, is followed by a pause before the next lookup, so a host that dies again and again
//   costs an idle reporter at most about one connection a second.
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
// hears them in the order in which they took mLock. Their log lines are written after mLock is
// let go, so that no report waits for another one's logging. Inside the host process itself
// the service is the local object and the calls run the arbiter and the host's callback on the
// caller's thread, with no lock of this class held (the callback may report again); there,
// calls of iPanelNotifyTextureVideoState() must not overlap, and the first report after the
// service object was created must not overlap another report.
//
// Locks: the singleton lock guards creation; mLock guards the connection and the memory above.
// Creation takes the new object's mLock inside the singleton lock (before the object is
// published); nothing takes the singleton lock while it holds mLock. The death notification
// takes mLock alone.
class PanelModeService : public android::Singleton<PanelModeService> {
public:
    // What became of a report.
    enum class ReportOutcome {
        kSent,              // handed to the host (run by it, for the host's own process)
        kRepeat,            // not sent: a texture state the host was handed last already
        kPendingBusy,       // the host did not take it now; it goes when it can take it
        kPendingNoService,  // no host now; it goes to the host that registers
        kNotNeeded,         // not sent: 0 while no host holds the kind on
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

    // Where the connection stands. What leads from one state to another:
    //   kIdle       -> kConnected  a use (report, getter) finds the service
    //               -> kWaiting    a report finds no service (its state waits)
    //   kConnected  -> kRefused    the transport refuses a report (not DEAD_OBJECT)
    //               -> kWaiting    the host dies (notice or DEAD_OBJECT) and a state waits
    //               -> kIdle       the host dies and nothing waits; a connection whose death
    //                              cannot be heard, once it has served the use at hand
    //   kRefused    -> kConnected  the host took what was due (the thread's retry, a report)
    //               -> kWaiting    the host dies
    //   kWaiting    -> kConnected  the thread's lookup, or a report's, finds the service
    //               -> kIdle       nothing waits any more (a 0 that no host needs)
    // The thread runs while the state is kRefused or kWaiting and the process is not exiting,
    // and in kConnected while it watches a host whose death this process may not hear
    // (watchWantedLocked()).
    enum class State {
        kIdle,       // no connection, nothing waits: the next use looks the service up
        kConnected,  // connected, and the host took everything handed to it so far
        kRefused,    // connected; the host refused what is due: the thread tries again
        kWaiting,    // no connection and a state waits: the thread looks for the service
    };

    // What the thread is to do after its pause.
    enum class Step { kEnd, kLookUp, kRetry, kWatch };

    // The states handed to the host by one call, logged once mLock is let go.
    struct Handed {
        panelmode::client::Delivery deliveries[panelmode::kKindCount];
        size_t count = 0;
    };

    PanelModeService();

    ReportOutcome reportState(int kind, int32_t state) EXCLUDES(mLock);

    // One lookup (never waiting) and, when it finds the service, the connection.
    void connectLocked() REQUIRES(mLock);
    // Makes `binder` the connection: the subscription to its death and a new host's
    // bookkeeping. False when it is not the service, or died before the subscription.
    bool connectToLocked(const android::sp<android::IBinder>& binder) REQUIRES(mLock);
    // The connection, looking the service up while there is none.
    android::sp<panelmode::IPanelService> serviceLocked() REQUIRES(mLock);
    // Drops the connection (the platform holds the recipient weakly: the released one hears
    // nothing); the state becomes kWaiting when a state waits, else kIdle.
    void dropLocked() REQUIRES(mLock);
    // The host is gone (its death notice, or a call answered DEAD_OBJECT).
    void lostLocked() REQUIRES(mLock);
    // The death notice of `who`: the connection's, unless it was dropped or replaced since.
    void serviceDied(const android::wp<android::IBinder>& who) EXCLUDES(mLock);
    // A connection whose death cannot be heard goes once it has served the use at hand.
    void releaseUnfollowableLocked() REQUIRES(mLock);

    // Hands the due states to the remote host, oldest first, until one is refused; what was
    // handed goes into `handed`. Requires a remote connection.
    void deliverLocked(Handed* handed) REQUIRES(mLock);
    // The transport did not take a state with `status`: it and those after it stay due.
    void refusedLocked(android::status_t status) REQUIRES(mLock);
    // Takes the due states for the host's own object, which takes every call.
    void takeLocalLocked(Handed* handed) REQUIRES(mLock);
    // After a change: has the thread run when the state needs it.
    void settleLocked() REQUIRES(mLock);
    // Starts the thread unless it runs.
    void startThreadLocked() REQUIRES(mLock);

    // The thread's body and its steps.
    static void threadMain(void* self);
    void runThread() EXCLUDES(mLock);
    Step nextStepLocked() REQUIRES(mLock);
    bool threadWantedLocked() const REQUIRES(mLock);
    // Connected to a proxy of the binder driver whose death this process may not hear (no
    // thread pool), while it holds a state that a new host would need.
    bool watchWantedLocked() const REQUIRES(mLock);
    // Asks the platform whether the pool has started, for a driver proxy, until it has: at a
    // connection and at each of the thread's steps, never on a report's path.
    void notePoolLocked() REQUIRES(mLock);
    // The watch's step: a one-way ping of the connected host; DEAD_OBJECT is its death.
    void watch() EXCLUDES(mLock);
    // One lookup of the service; says once when the service manager itself is gone.
    android::sp<android::IBinder> lookUp() EXCLUDES(mLock);
    void serviceFound(const android::sp<android::IBinder>& binder) EXCLUDES(mLock);
    void retry() EXCLUDES(mLock);

    // Logs what was handed, and runs the local object's calls, with no lock held.
    static void finish(const android::sp<panelmode::IPanelService>& localService,
                       const Handed& handed);

    size_t pending() EXCLUDES(mLock);
    ReportOutcome waitForPending(int timeoutMs) EXCLUDES(mLock);
    // The exit handler: waits for what is due to go to the connected host (never for a host
    // to come), then lets nothing more start. The one place where the process's exit reaches
    // the connection.
    static void onExit();
    void waitAtExit() EXCLUDES(mLock);
    // Waits, with mLock held, until nothing is due or `timeoutMs` have passed; unless
    // `forService`, also until no host is connected.
    void waitLocked(int timeoutMs, bool forService) REQUIRES(mLock);

    State mState GUARDED_BY(mLock) = State::kIdle;
    // What this process reported, and what the current host was handed: the texture state
    // among it (mReports.lastTextureVideoState()) is what the repeat rule compares with.
    panelmode::client::PendingReports mReports GUARDED_BY(mLock);
    android::sp<panelmode::IPanelService> mService GUARDED_BY(mLock);
    android::sp<android::IBinder::DeathRecipient> mDeathRecipient GUARDED_BY(mLock);
    bool mLocal GUARDED_BY(mLock) = false;  // mService is this process's own object
    // The current connection's death cannot be heard: it serves the use at hand and goes.
    bool mUnfollowable GUARDED_BY(mLock) = false;
    // The service binder that the memory of what was handed refers to (weak: an identity that
    // keeps nothing alive and that a later object at the same address cannot take).
    android::wp<android::IBinder> mTarget GUARDED_BY(mLock);
    // The thread's pauses: reset when a host takes a report of this process's caller, or
    // takes again what it had refused; never by the thread's own re-sending to a new host, so
    // that a host that dies again and again is looked for less and less often.
    panelmode::client::Backoff mBackoff GUARDED_BY(mLock);
    // Episodes of a repeated failure, logged once when they start and counted when they end.
    int mRefusedTries GUARDED_BY(mLock) = 0;  // the host refused, the thread tried again
    int mNotKeptCount GUARDED_BY(mLock) = 0;  // connections whose death cannot be heard
    bool mManagerGoneLogged GUARDED_BY(mLock) = false;
    // The connection is a proxy of the binder driver (not a local object, nor an RPC session's).
    bool mDriverProxy GUARDED_BY(mLock) = false;
    // The process's binder thread pool has started (it never stops): deaths are heard. As
    // last asked by notePoolLocked().
    bool mPoolStarted GUARDED_BY(mLock) = false;
    // The thread is in a watch's pause rather than a delivery's.
    bool mWatchPause GUARDED_BY(mLock) = false;
    bool mThreadRunning GUARDED_BY(mLock) = false;
    bool mExiting GUARDED_BY(mLock) = false;  // the process is exiting, nothing more starts
    android::Condition mChanged;  // with mLock: the state, the due states or the connection
    // With mLock: the thread's pause is to end early (nothing is left for it, or the process
    // exits). Apart from mChanged, so that the reports that change the due states while a host
    // refuses them do not wake the thread each time.
    android::Condition mThreadWake;
    android::Mutex mLock;
};
