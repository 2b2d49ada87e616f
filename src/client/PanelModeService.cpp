// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "PanelModeService.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <log/log.h>
#include <utils/String16.h>
#include <utils/Timers.h>  // nsecs_t

#include "../service/ParcelFeatures.h"
#include "BinderFeatures.h"
#include "ForkGuard.h"
#include "LibraryThread.h"

using android::IBinder;
using android::IInterface;
using android::Mutex;
using android::sp;
using android::status_t;
using android::String16;
using android::wp;
using panelmode::BpPanelService;
using panelmode::IPanelService;
using panelmode::kKindCount;
using panelmode::kPanelServiceName;
using panelmode::client::PendingReports;

ANDROID_SINGLETON_STATIC_INSTANCE(PanelModeService);

namespace {

// How long a process that exits waits for its pending states to go to the connected host.
constexpr int kExitWaitMs = 5000;

// The function that reports each kind, as its log lines name it.
const char* const kReportFunction[] = {
        "iPanelNotifyViewVideoState",
        "iPanelNotifyTextureVideoState",
        "iPanelNotifySfSingleLayer",
};
static_assert(sizeof(kReportFunction) / sizeof(kReportFunction[0]) == kKindCount,
              "one function per kind");

void logHanded(const panelmode::client::Delivery& delivery) {
    const char* function = kReportFunction[delivery.kind];
    if (delivery.resent) {
        ALOGD("%s: state=%d, re-sent to a new host", function, delivery.state);
    } else if (delivery.afterWait) {
        ALOGD("%s: state=%d, sent once the host took calls again", function, delivery.state);
    } else {
        ALOGD("%s: state=%d", function, delivery.state);
    }
}

// Nanoseconds from now until `deadline`.
nsecs_t nanosecondsUntil(std::chrono::steady_clock::time_point deadline) {
    // std::chrono's clock rather than libutils' systemTime(): the latter lives outside the part
    // of libutils that a binder-only platform build carries.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline -
                                                                std::chrono::steady_clock::now())
            .count();
}

}  // namespace

PanelModeService::PanelModeService() {
    Mutex::Autolock lock(mLock);
    connectLocked();
    // Runs before the library's static objects are destroyed (they were built before).
    if (atexit(&PanelModeService::onExit) != 0) ALOGE("cannot register the exit handler");
}

// --- The connection -----------------------------------------------------------------------

void PanelModeService::connectLocked() {
    sp<android::IServiceManager> serviceManager = android::defaultServiceManager();
    sp<IBinder> binder = serviceManager->checkService(String16(kPanelServiceName));
    if (!connectToLocked(binder)) ALOGI("failed to get service (%s)", kPanelServiceName);
}

// A remote binder whose death cannot be heard (the platform's RPC transport without an
// incoming thread says INVALID_OPERATION) would outlive its host unnoticed: it serves the use
// at hand only and is dropped right after it (releaseUnfollowableLocked()), so that every use
// looks the service up again and reaches the host that holds the name then.
bool PanelModeService::connectToLocked(const sp<IBinder>& binder) {
    if (binder == nullptr) return false;
    sp<IPanelService> service = IPanelService::asInterface(binder);
    if (service == nullptr) return false;
    sp<IBinder::DeathRecipient> recipient = new PanelModeDeathRecipient(this);
    const status_t status = IInterface::asBinder(service)->linkToDeath(recipient);
    const bool local = binder->localBinder() != nullptr;
    const bool followable = status == android::NO_ERROR || local;
    if (!followable) {
        // Died between the lookup and the subscription: no notification will ever come.
        if (status == android::DEAD_OBJECT) return false;
        if (mNotKeptCount++ == 0) {
            ALOGE("cannot follow the death of service (%s): linkToDeath failed with status "
                  "%d; the connection is not kept",
                  kPanelServiceName, status);
        }
        recipient.clear();
    } else if (mNotKeptCount > 0) {
        if (mNotKeptCount > 1) {
            ALOGI("the death of service (%s) can be followed again, after %d connections that "
                  "were not kept",
                  kPanelServiceName, mNotKeptCount);
        }
        mNotKeptCount = 0;
    }
    mUnfollowable = !followable;
    mDriverProxy =
            followable && !local && panelmode::client::binder_features::isDriverProxy(binder);
    notePoolLocked();
    mService = service;
    mDeathRecipient = recipient;
    mLocal = local;
    mRefusedTries = 0;
    if (mTarget != binder) {
        // A service that has not heard from this process.
        mTarget = binder;
        mReports.newHost();
    }
    mState = State::kConnected;
    mChanged.broadcast();
    return true;
}

sp<IPanelService> PanelModeService::serviceLocked() {
    if (mService != nullptr) return mService;
    connectLocked();
    if (mService != nullptr) {
        ALOGD("PanelModeService reconnected");
    } else {
        ALOGE("failed to reconnect PanelModeService");
    }
    return mService;
}

void PanelModeService::dropLocked() {
    mService.clear();
    mDeathRecipient.clear();
    mLocal = false;
    mUnfollowable = false;
    mDriverProxy = false;
    mRefusedTries = 0;
    mState = State::kIdle;
    settleLocked();
}

void PanelModeService::lostLocked() {
    // Said once per host, whichever way its death is heard first.
    ALOGW("PanelModeService remote (%s) died [%p]", kPanelServiceName,
          IInterface::asBinder(mService).get());
    mTarget.clear();
    mReports.hostGone();
    dropLocked();
}

void PanelModeService::releaseUnfollowableLocked() {
    // Kept while the host refuses: the thread tries it again.
    if (!mUnfollowable || mService == nullptr || mState == State::kRefused) return;
    dropLocked();
}

void PanelModeService::serviceDied(const wp<IBinder>& who) {
    Mutex::Autolock lock(mLock);
    // A connection dropped already (or replaced since) is not the current one.
    if (mService == nullptr || who != IInterface::asBinder(mService)) return;
    lostLocked();
}

void PanelModeService::settleLocked() {
    const bool due = mReports.anyDue();
    if (mService == nullptr) {
        mState = due ? State::kWaiting : State::kIdle;
    } else if (mState == State::kRefused && !due) {
        if (mRefusedTries > 1) {
            ALOGI("PanelModeService: the host takes calls again, after %d refusals", mRefusedTries);
        }
        mRefusedTries = 0;
        mState = State::kConnected;
    }
    const bool delivering = mState == State::kWaiting || mState == State::kRefused;
    if (delivering || watchWantedLocked()) {
        startThreadLocked();
        // A watch's pause is long: what is due now takes a delivery's pauses.
        if (delivering && mWatchPause) mThreadWake.signal();
    } else if (mThreadRunning && !mWatchPause) {
        mThreadWake.signal();  // its pause is over: nothing is left for it
    }
    // A watch that is no longer wanted ends with its pause (at most a second), so that reports
    // that turn a state on and off in turn do not start a thread for each one that is on.
    mChanged.broadcast();
}

// --- Delivering ----------------------------------------------------------------------------

// One-way calls are handed to the transport without waiting for the host, so they go under
// mLock, in the order in which the reports took it.
void PanelModeService::deliverLocked(Handed* handed) {
    panelmode::client::Delivery due[kKindCount];
    const size_t count = mReports.due(due);
    BpPanelService* proxy = static_cast<BpPanelService*>(mService.get());
    for (size_t i = 0; i < count; ++i) {
        const status_t status = proxy->sendValue(due[i].kind, due[i].state);
        if (status != android::NO_ERROR) {
            refusedLocked(status);
            break;
        }
        mReports.handed(due[i]);
        handed->deliveries[handed->count++] = due[i];
    }
}

void PanelModeService::refusedLocked(status_t status) {
    if (status == android::DEAD_OBJECT) {
        // The host died and its notice has not come (on the kernel driver it comes only to a
        // binder thread, which this process may not have): as after a notice, which will not
        // be heard now (the recipient goes with the connection).
        lostLocked();
        return;
    }
    mReports.refused();
    if (mState != State::kRefused) {
        ALOGI("PanelModeService: the host did not take a report (status %d); the newest "
              "state of each kind goes once it takes calls again",
              status);
        mState = State::kRefused;
        mRefusedTries = 1;
        // A new wait: whatever the search for a host paused last, its retries start short.
        mBackoff.reset();
    } else {
        ++mRefusedTries;
    }
}

void PanelModeService::takeLocalLocked(Handed* handed) {
    handed->count = mReports.due(handed->deliveries);
    for (size_t i = 0; i < handed->count; ++i) mReports.handed(handed->deliveries[i]);
}

void PanelModeService::finish(const sp<IPanelService>& localService, const Handed& handed) {
    for (size_t i = 0; i < handed.count; ++i) {
        logHanded(handed.deliveries[i]);
        // The local object runs the arbiter, and maybe the host's callback, on this thread:
        // no lock of ours is held, since the callback may report again.
        if (localService != nullptr) {
            localService->setValue(handed.deliveries[i].kind, handed.deliveries[i].state);
        }
    }
}

PanelModeService::ReportOutcome PanelModeService::reportState(int kind, int32_t state) {
    Handed handed;
    sp<IPanelService> local;
    ReportOutcome outcome = ReportOutcome::kSent;
    {
        Mutex::Autolock lock(mLock);
        sp<IPanelService> service = serviceLocked();
        const PendingReports::Asked asked = mReports.ask(kind, state);
        // A report that sends nothing of its own may still have made a connection, whose new
        // host is due the states it has not heard: they go now, as with any other report.
        const bool own = asked == PendingReports::Asked::kDue;
        if (asked == PendingReports::Asked::kRepeat) {
            outcome = ReportOutcome::kRepeat;
        } else if (asked == PendingReports::Asked::kOffForNewHost) {
            outcome = ReportOutcome::kNotNeeded;
        }
        if (service == nullptr) {
            if (own) outcome = ReportOutcome::kPendingNoService;
        } else if (mLocal) {
            takeLocalLocked(&handed);
            local = service;
        } else if (mState == State::kRefused) {
            // Waits with the others; the thread sends the newest.
            mReports.refused();
            if (own) outcome = ReportOutcome::kPendingBusy;
        } else if (mReports.anyDue()) {
            deliverLocked(&handed);
            // Only a report of this caller's taken resets the pauses.
            if (own && !mReports.isDue(kind)) {
                mBackoff.reset();
            } else if (own) {
                outcome = mService != nullptr ? ReportOutcome::kPendingBusy
                                              : ReportOutcome::kPendingNoService;
            }
        }
        // Connected with nothing due, as before the report (a connection made by it was
        // broadcast already), and no watch to start: there is nothing to settle and nobody to
        // wake.
        const bool watchToStart = !mThreadRunning && watchWantedLocked();
        if (mState != State::kConnected || mUnfollowable || mReports.anyDue() || watchToStart) {
            releaseUnfollowableLocked();
            settleLocked();
        }
    }
    finish(local, handed);
    return outcome;
}

// --- The thread -----------------------------------------------------------------------------

void PanelModeService::startThreadLocked() {
    if (mThreadRunning || mExiting) return;
    if (!panelmode::client::startLibraryThread("panelmode:send", &threadMain, this)) return;
    mThreadRunning = true;
}

// Given the object itself rather than calling getInstance(): a thread started just before the
// process exits may run after the singleton's lock was destroyed with the library's statics,
// and the object, never destroyed, is all it needs.
void PanelModeService::threadMain(void* self) {
    static_cast<PanelModeService*>(self)->runThread();
}

void PanelModeService::runThread() {
    for (;;) {
        Step step;
        {
            Mutex::Autolock lock(mLock);
            step = nextStepLocked();
        }
        switch (step) {
            case Step::kEnd:
                return;
            case Step::kLookUp:
                // With no lock held: the lookup is a call to the service manager.
                serviceFound(lookUp());
                break;
            case Step::kRetry:
                retry();
                break;
            case Step::kWatch:
                watch();
                break;
        }
    }
}

bool PanelModeService::threadWantedLocked() const {
    return !mExiting &&
           (mState == State::kWaiting || mState == State::kRefused || watchWantedLocked());
}

bool PanelModeService::watchWantedLocked() const {
    return mState == State::kConnected && mDriverProxy && !mPoolStarted && mReports.anyHeld();
}

void PanelModeService::notePoolLocked() {
    if (mDriverProxy && !mPoolStarted) {
        mPoolStarted = panelmode::client::binder_features::threadPoolStarted();
    }
}

// Pauses, then says what is to be done; kEnd (and the thread recorded as gone, so that the
// next need starts a new one) once nothing is. A delivery pauses as mBackoff says; a watch
// for the longest pause, apart from mBackoff, which it leaves as it is.
PanelModeService::Step PanelModeService::nextStepLocked() {
    for (notePoolLocked(); threadWantedLocked(); notePoolLocked()) {
        const bool watching = mState == State::kConnected;
        const int pauseMs = watching ? panelmode::client::Backoff::kLastMs : mBackoff.nextMs();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
        mWatchPause = watching;
        for (nsecs_t left = nanosecondsUntil(deadline);
             threadWantedLocked() && (mState == State::kConnected) == watching && left > 0;
             left = nanosecondsUntil(deadline)) {
            mThreadWake.waitRelative(mLock, left);
        }
        mWatchPause = false;
        // What the thread is for changed during the pause: it pauses again, for that.
        if ((mState == State::kConnected) != watching) continue;
        notePoolLocked();
        if (!threadWantedLocked()) break;
        if (watching) return Step::kWatch;
        return mState == State::kWaiting ? Step::kLookUp : Step::kRetry;
    }
    mThreadRunning = false;
    mChanged.broadcast();
    return Step::kEnd;
}

void PanelModeService::watch() {
    sp<IBinder> host;
    {
        Mutex::Autolock lock(mLock);
        if (!watchWantedLocked() || mExiting) return;
        host = IInterface::asBinder(mService);
    }
    // With no lock held. One-way, so that a host that is stopped or busy never holds the
    // thread: a living host takes it or refuses it (its queue full), a dead one is known to
    // the driver at once. The host's object answers a ping itself, not the service.
    android::Parcel data;
    panelmode::parcel_features::markForBinder(data, host.get());
    const status_t status =
            host->transact(IBinder::PING_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY);
    if (status != android::DEAD_OBJECT) return;
    Mutex::Autolock lock(mLock);
    // Dropped or replaced meanwhile (a notice, a report's send): not this connection's to drop.
    if (mService == nullptr || IInterface::asBinder(mService) != host) return;
    lostLocked();
}

sp<IBinder> PanelModeService::lookUp() {
    sp<android::IServiceManager> manager = android::defaultServiceManager();
    sp<IBinder> binder = manager->checkService(String16(kPanelServiceName));
    if (binder != nullptr) return binder;
    // libbinder keeps the service manager's handle for the life of the process and offers no
    // way to take a new one (setDefaultServiceManager() only before the first use): once the
    // service manager it reached has died, every lookup fails silently, and no host is found
    // again until this process restarts, as init restarts the processes of class main with
    // it. Said once, rather than every second.
    sp<IBinder> managerBinder = IInterface::asBinder(manager);
    if (managerBinder != nullptr && !managerBinder->isBinderAlive()) {
        Mutex::Autolock lock(mLock);
        if (!mManagerGoneLogged) {
            ALOGE("the service manager is gone: service (%s) cannot be looked up again by this "
                  "process, which keeps the dead one (its reports wait until it restarts)",
                  kPanelServiceName);
            mManagerGoneLogged = true;
        }
    }
    return nullptr;
}

void PanelModeService::serviceFound(const sp<IBinder>& binder) {
    Handed handed;
    sp<IPanelService> local;
    {
        Mutex::Autolock lock(mLock);
        // A report connected meanwhile, or nothing waits any more.
        if (mExiting || mState != State::kWaiting || binder == nullptr) return;
        if (!connectToLocked(binder)) return;
        ALOGD("PanelModeService reconnected");
        if (mLocal) {
            takeLocalLocked(&handed);
            local = mService;
        } else {
            deliverLocked(&handed);
        }
        releaseUnfollowableLocked();
        settleLocked();
    }
    finish(local, handed);
}

void PanelModeService::retry() {
    Handed handed;
    {
        Mutex::Autolock lock(mLock);
        if (mExiting || mState != State::kRefused) return;
        deliverLocked(&handed);
        if (mService != nullptr && !mReports.anyDue()) mBackoff.reset();
        releaseUnfollowableLocked();
        settleLocked();
    }
    finish(nullptr, handed);
}

// --- Waiting --------------------------------------------------------------------------------

size_t PanelModeService::pending() {
    Mutex::Autolock lock(mLock);
    return mReports.dueCount();
}

PanelModeService::ReportOutcome PanelModeService::waitForPending(int timeoutMs) {
    Mutex::Autolock lock(mLock);
    waitLocked(timeoutMs, true);
    if (!mReports.anyDue()) return ReportOutcome::kSent;
    return mService != nullptr ? ReportOutcome::kPendingBusy : ReportOutcome::kPendingNoService;
}

void PanelModeService::onExit() {
    // A forked child has nothing of its own to wait for, and must not take the lock.
    if (panelmode::client::forkedFromBinderUser()) return;
    getInstance().waitAtExit();
}

void PanelModeService::waitAtExit() {
    Mutex::Autolock lock(mLock);
    waitLocked(kExitWaitMs, false);
    mExiting = true;
    mChanged.broadcast();
    mThreadWake.signal();
}

void PanelModeService::waitLocked(int timeoutMs, bool forService) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mReports.anyDue() && (forService || mService != nullptr)) {
        const nsecs_t left = nanosecondsUntil(deadline);
        if (left <= 0) break;
        mChanged.waitRelative(mLock, left);
    }
}

// --- The interface --------------------------------------------------------------------------

sp<IPanelService> PanelModeService::getPanelModeService() {
    if (panelmode::client::forkedFromBinderUser()) {
        panelmode::client::logDroppedInChild("getPanelModeService");
        return nullptr;
    }
    PanelModeService& self = getInstance();
    Mutex::Autolock lock(self.mLock);
    sp<IPanelService> service = self.serviceLocked();
    // One whose death cannot be heard is for the caller's use at hand only.
    self.releaseUnfollowableLocked();
    self.settleLocked();
    return service;
}

PanelModeService::ReportOutcome PanelModeService::report(int kind, int state) {
    if (kind < 0 || kind >= kKindCount) return ReportOutcome::kIgnored;
    if (panelmode::client::forkedFromBinderUser()) {
        char what[64];
        snprintf(what, sizeof(what), "%s: state=%d", kReportFunction[kind], state);
        panelmode::client::logDroppedInChild(what);
        return ReportOutcome::kDroppedInChild;
    }
    return getInstance().reportState(kind, state);
}

size_t PanelModeService::pendingReports() {
    // A forked child's reports are dropped: none waits in it.
    if (panelmode::client::forkedFromBinderUser()) return 0;
    return getInstance().pending();
}

PanelModeService::ReportOutcome PanelModeService::waitForPendingReports(int timeoutMs) {
    if (panelmode::client::forkedFromBinderUser()) return ReportOutcome::kDroppedInChild;
    return getInstance().waitForPending(timeoutMs);
}

void PanelModeService::panelModeServiceDied() {
    Mutex::Autolock lock(mLock);
    dropLocked();
}

void PanelModeService::PanelModeDeathRecipient::binderDied(const wp<IBinder>& who) {
    // Releases the connection's reference to this recipient: nothing of it is touched after.
    mOwner->serviceDied(who);
}
