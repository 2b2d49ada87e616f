// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "PanelModeService.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>

#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <log/log.h>
#include <utils/String16.h>
#include <utils/Timers.h>  // nsecs_t

#include "DeliveryLoop.h"
#include "ForkGuard.h"
#include "LibraryThread.h"
#include "PendingReports.h"
#include "RegistrationWatch.h"
#include "RoomHook.h"
#include "WatchMethod.h"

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
using panelmode::client::DeliveryWork;
using panelmode::client::PendingReports;
using panelmode::client::WatchMethod;

ANDROID_SINGLETON_STATIC_INSTANCE(PanelModeService);

namespace {

using Manager = android::IServiceManager;
using Hook = panelmode::client::RoomHook<android::BpBinder>;

// How this build hears of the service's registration (see WatchMethod.h), and how the library's
// thread looks for it when it must.
constexpr WatchMethod kWatchMethod = panelmode::client::watchMethodFor<Manager>();
constexpr WatchMethod kThreadMethod = panelmode::client::threadMethodFor<Manager>();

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

// The registration callbacks asked for, while they are wanted. Used under the connection's
// mRegisterLock; never destroyed, since the service manager may call back while the process
// exits.
panelmode::client::RegistrationWatch<Manager>& registrationWatch() {
    static auto* const sWatch = new panelmode::client::RegistrationWatch<Manager>();
    return *sWatch;
}

void pauseMs(int ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

class PanelModeService::Delivery {
public:
    using Outcome = PanelModeService::ReportOutcome;
    using Asked = PendingReports::Asked;
    enum class Connect { kConnected, kNotFound };

    static Outcome report(PanelModeService& self, int kind, int32_t state) EXCLUDES(self.mLock) {
        panelmode::client::Delivery local[kKindCount];
        size_t localCount = 0;
        sp<IPanelService> service;
        Outcome outcome = Outcome::kSent;
        bool sync = false;
        {
            Mutex::Autolock lock(self.mLock);
            service = self.serviceLocked();
            const Asked asked = self.mReports.ask(kind, state);
            // Registration callbacks asked for, but connected again, or nothing waits now.
            sync = self.mRegistration.load() == kRegistered && !wantsRegistrationLocked(self);
            if (asked == Asked::kRepeat) {
                outcome = Outcome::kRepeat;
            } else if (asked == Asked::kOffForNewHost) {
                outcome = Outcome::kNotNeeded;
            } else if (service == nullptr) {
                outcome = Outcome::kPendingNoService;
                sync = arrangeLocked(self) || sync;
            } else if (self.mLocal) {
                localCount = takeLocalLocked(self, local);
            } else if (self.mAwaitingRoom) {
                // Waits with the others; the room hook or the thread sends the newest.
                self.mReports.refused();
                outcome = Outcome::kPendingBusy;
            } else {
                deliverLocked(self);
                if (self.mReports.isDue(kind)) {
                    outcome =
                            self.mAwaitingRoom ? Outcome::kPendingBusy : Outcome::kPendingNoService;
                }
            }
            sync = releaseUnfollowableLocked(self) || sync;
        }
        // The local object runs the arbiter, and maybe the host's callback, on this thread: no
        // lock of ours may be held, since the callback may report again.
        if (localCount > 0) sendLocal(service, local, localCount);
        if (sync) syncRegistration(self);
        return outcome;
    }

    // Makes `binder` the connection: the subscription to its death, the room hook, and a new
    // host's bookkeeping. A remote binder whose death cannot be heard (the platform's RPC
    // transport without an incoming thread says INVALID_OPERATION) would outlive its host
    // unnoticed: it serves the delivery at hand only and is dropped right after it
    // (releaseUnfollowableLocked()), so that every report looks the service up again and
    // reaches the host that holds the name then. Requires mLock and no connection.
    static Connect connectToLocked(PanelModeService& self, const sp<IBinder>& binder)
            REQUIRES(self.mLock) {
        sp<IPanelService> service = IPanelService::asInterface(binder);
        if (service == nullptr) return Connect::kNotFound;
        sp<IBinder::DeathRecipient> recipient = new PanelModeDeathRecipient(&self);
        const status_t status = IInterface::asBinder(service)->linkToDeath(recipient);
        const bool local = binder->localBinder() != nullptr;
        const bool followable = status == android::NO_ERROR || local;
        if (!followable) {
            // Died between the lookup and the subscription: no notification will ever come.
            if (status == android::DEAD_OBJECT) return Connect::kNotFound;
            if (!self.mNotKept) {
                ALOGE("cannot follow the death of service (%s): linkToDeath failed with status "
                      "%d; the connection is not kept",
                      kPanelServiceName, status);
            }
            recipient.clear();
        }
        self.mNotKept = !followable;
        self.mService = service;
        self.mDeathRecipient = recipient;
        self.mReconnect = false;
        self.mLocal = local;
        if (self.mTarget != binder) {
            // A service that has not heard from this process: it starts with every kind off.
            self.mTarget = binder;
            self.mReports.newHost();
        }
        self.mAwaitingRoom = false;
        self.mRetryFromThread = false;
        self.mRoomListener = local ? nullptr : Hook::listen(binder, &onRoom);
        self.mSendFlags = self.mRoomListener != nullptr ? Hook::kNoQueueFlag : 0;
        self.mChanged.broadcast();
        return Connect::kConnected;
    }

    // Drops the connection (the platform has the recipient only weakly: the released one gets
    // no notification). What was reported, and what the host was handed, is kept. Requires
    // mLock.
    static void dropLocked(PanelModeService& self) REQUIRES(self.mLock) {
        self.mService.clear();
        self.mDeathRecipient.clear();
        self.mReconnect = true;
        self.mAwaitingRoom = false;
        self.mRetryFromThread = false;
        self.mRoomListener.clear();
        self.mSendFlags = 0;
        self.mChanged.broadcast();
    }

    // A connection whose death cannot be heard goes once what was due is handed over (or
    // refused for good by a dead host), and the next report looks the service up again; a
    // state still due is looked for by the thread. True when the caller must sync the
    // registration (never, today: such a connection asks for no callbacks). Requires mLock.
    static bool releaseUnfollowableLocked(PanelModeService& self) REQUIRES(self.mLock) {
        if (!self.mNotKept || self.mService == nullptr || self.mAwaitingRoom) return false;
        dropLocked(self);
        return arrangeLocked(self);
    }

    static void serviceDied(PanelModeService& self, const wp<IBinder>& who) EXCLUDES(self.mLock) {
        bool sync = false;
        bool lookNow = false;
        {
            Mutex::Autolock lock(self.mLock);
            // A connection dropped already (or replaced since) is not the current one.
            if (self.mService == nullptr || who != IInterface::asBinder(self.mService)) return;
            dropLocked(self);
            self.mTarget.clear();
            self.mReports.hostGone();
            if (!self.mReports.anyDue()) return;
            sync = arrangeLocked(self);
            // Registered still: the new host may have registered before this notice came, and
            // its registration was not acted on then.
            lookNow = !sync && kWatchMethod == WatchMethod::kRegistrationCallback &&
                      self.mRegistration.load() == kRegistered && !self.mNotKept;
        }
        // A registration asked for now is told at once of a host registered already.
        if (sync) syncRegistration(self);
        if (lookNow) {
            sp<IBinder> binder =
                    android::defaultServiceManager()->checkService(String16(kPanelServiceName));
            if (binder != nullptr) serviceAppeared(self, binder);
        }
    }

    // A binder for the service came: connects to it when a state waits, and delivers. True
    // when connected (or when nothing is wanted of it any more).
    static bool serviceAppeared(PanelModeService& self, const sp<IBinder>& binder)
            EXCLUDES(self.mLock) {
        panelmode::client::Delivery local[kKindCount];
        size_t localCount = 0;
        sp<IPanelService> service;
        {
            Mutex::Autolock lock(self.mLock);
            if (self.mExiting || self.mService != nullptr || !self.mReports.anyDue()) return true;
            if (connectToLocked(self, binder) == Connect::kConnected) {
                ALOGD("PanelModeService reconnected");
                service = self.mService;
                if (self.mLocal) {
                    localCount = takeLocalLocked(self, local);
                } else {
                    deliverLocked(self);
                }
                releaseUnfollowableLocked(self);
            }
        }
        if (localCount > 0) sendLocal(service, local, localCount);
        // Connected, or looked for by the thread: the registration is not wanted any more.
        if (self.mRegistration.load() == kRegistered) syncRegistration(self);
        return service != nullptr;
    }

    // The host layer says the host takes calls again (on its callback thread).
    static void onRoom() {
        PanelModeService& self = getInstance();
        Mutex::Autolock lock(self.mLock);
        if (self.mExiting || self.mService == nullptr || !self.mAwaitingRoom ||
            self.mRetryFromThread) {
            return;
        }
        self.mAwaitingRoom = false;
        deliverLocked(self);
    }

    // The service manager says the service was registered (on one of its threads).
    static void onRegistered(const sp<IBinder>& binder) { serviceAppeared(getInstance(), binder); }

    static size_t pending(PanelModeService& self) EXCLUDES(self.mLock) {
        Mutex::Autolock lock(self.mLock);
        return self.mReports.dueCount();
    }

    static Outcome waitForPending(PanelModeService& self, int timeoutMs) EXCLUDES(self.mLock) {
        Mutex::Autolock lock(self.mLock);
        waitLocked(self, timeoutMs, true);
        if (!self.mReports.anyDue()) return Outcome::kSent;
        return self.mService != nullptr ? Outcome::kPendingBusy : Outcome::kPendingNoService;
    }

    // At exit: waits for what is due to go to the connected host (never for a host to come),
    // then lets nothing more start.
    static void waitAtExit() {
        // A forked child has nothing of its own to wait for, and must not take the lock.
        if (panelmode::client::forkedFromBinderUser()) return;
        PanelModeService& self = getInstance();
        Mutex::Autolock lock(self.mLock);
        waitLocked(self, kExitWaitMs, false);
        self.mExiting = true;
    }

private:
    // The delivery thread's view of its owner (DeliveryLoop.h).
    struct ThreadOwner {
        PanelModeService& self;
        DeliveryWork nextWork() { return Delivery::nextWork(self); }
        bool serviceFound(const sp<IBinder>& binder) { return serviceAppeared(self, binder); }
        bool retry() { return Delivery::retry(self); }
    };

    // Takes the due states for the host's own object, which takes every call: they count as
    // handed. Requires mLock.
    static size_t takeLocalLocked(PanelModeService& self, panelmode::client::Delivery* out)
            REQUIRES(self.mLock) {
        const size_t count = self.mReports.due(out);
        for (size_t i = 0; i < count; ++i) self.mReports.handed(out[i]);
        return count;
    }

    static void sendLocal(const sp<IPanelService>& service,
                          const panelmode::client::Delivery* deliveries, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            logHanded(deliveries[i]);
            service->setValue(deliveries[i].kind, deliveries[i].state);
        }
    }

    // Hands the due states to the remote host, oldest first, until one is refused. One-way
    // calls are handed to the transport without waiting for the host, so they go under mLock,
    // in the order in which the reports took it. Requires mLock and a remote connection.
    static void deliverLocked(PanelModeService& self) REQUIRES(self.mLock) {
        panelmode::client::Delivery due[kKindCount];
        const size_t count = self.mReports.due(due);
        BpPanelService* proxy = static_cast<BpPanelService*>(self.mService.get());
        for (size_t i = 0; i < count; ++i) {
            const status_t status = proxy->sendValue(due[i].kind, due[i].state, self.mSendFlags);
            if (status != android::NO_ERROR) {
                refusedLocked(self, status);
                break;
            }
            logHanded(due[i]);
            self.mReports.handed(due[i]);
        }
        self.mChanged.broadcast();
    }

    // The transport did not take a state: it and those after it stay due. Requires mLock.
    static void refusedLocked(PanelModeService& self, status_t status) REQUIRES(self.mLock) {
        self.mReports.refused();
        // A dead host: its death notification follows, and the next host is sent the states.
        if (status == android::DEAD_OBJECT) return;
        if (!self.mAwaitingRoom) {
            ALOGI("PanelModeService: the host did not take a report (status %d); the newest "
                  "state of each kind goes once it takes calls again",
                  status);
        }
        self.mAwaitingRoom = true;
        // The host layer's hook says when its queue has room; anything else is tried again
        // from the thread, with pauses.
        self.mRetryFromThread = !(self.mRoomListener != nullptr && status == android::WOULD_BLOCK);
        if (self.mRetryFromThread) startThreadLocked(self);
    }

    // No connection, and a state waits: has something look for the service. True when the
    // caller must ask for registration callbacks (syncRegistration(), with no lock held).
    // Requires mLock.
    static bool arrangeLocked(PanelModeService& self) REQUIRES(self.mLock) {
        if (self.mExiting || !self.mReports.anyDue()) return false;
        if (kWatchMethod == WatchMethod::kRegistrationCallback && !self.mNotKept) {
            const int registration = self.mRegistration.load();
            if (registration == kRegistered) return false;  // its callback comes
            if (registration == kNotAsked) return true;
        }
        startThreadLocked(self);
        return false;
    }

    // Registration callbacks are wanted while no host is connected, a state waits, and the
    // service manager can tell (see arrangeLocked()). Requires mLock.
    static bool wantsRegistrationLocked(PanelModeService& self) REQUIRES(self.mLock) {
        return kWatchMethod == WatchMethod::kRegistrationCallback && !self.mExiting &&
               self.mService == nullptr && !self.mNotKept && self.mReports.anyDue();
    }

    // With no lock held: asks for registration callbacks while they are wanted, and withdraws
    // them once they are not, so that a process holds nothing of the watch while it is
    // connected. Whoever changes what is wanted calls this afterwards; the calls are taken one
    // at a time, so the last one leaves the registration as the state wants it. When the
    // service manager refuses, the delivery thread looks for the service instead.
    static void syncRegistration(PanelModeService& self) EXCLUDES(self.mLock) {
        // A manager that calls back at once, on the thread that registers, must not find this
        // lock taken by its own thread: the call after start() looks again instead.
        if (tRegistering) return;
        Mutex::Autolock registerLock(self.mRegisterLock);
        sp<Manager> manager = android::defaultServiceManager();
        const String16 name(kPanelServiceName);
        for (;;) {
            bool wanted;
            {
                Mutex::Autolock lock(self.mLock);
                wanted = wantsRegistrationLocked(self);
            }
            const int registration = self.mRegistration.load();
            if (!wanted && registration == kRegistered) {
                registrationWatch().stop(*manager, name);
                self.mRegistration.store(kNotAsked);
                return;
            }
            if (!wanted || registration != kNotAsked) return;
            // The first call comes at once when the service is registered already.
            self.mRegistration.store(kRegistered);
            tRegistering = true;
            const status_t status = registrationWatch().start(*manager, name, &onRegistered);
            tRegistering = false;
            if (status != android::NO_ERROR) {
                ALOGW("cannot be told when service (%s) registers (status %d); a thread looks "
                      "for it instead",
                      kPanelServiceName, status);
                self.mRegistration.store(kRefused);
                Mutex::Autolock lock(self.mLock);
                arrangeLocked(self);
                return;
            }
            // A call may have come meanwhile and connected: look again.
        }
    }

    // This thread is inside the service manager's registerForNotifications().
    static thread_local bool tRegistering;

    // Starts the delivery thread unless it runs. Requires mLock.
    static void startThreadLocked(PanelModeService& self) REQUIRES(self.mLock) {
        if (self.mThreadRunning || self.mExiting) return;
        if (!panelmode::client::startLibraryThread("panelmode:send", &threadMain, &self)) return;
        self.mThreadRunning = true;
    }

    // Given the object itself rather than calling getInstance(): a thread started just before
    // the process exits may run after the singleton's lock was destroyed with the library's
    // statics, and the object, never destroyed, is all it needs.
    static void threadMain(void* self) {
        ThreadOwner owner{*static_cast<PanelModeService*>(self)};
        sp<Manager> manager = android::defaultServiceManager();
        panelmode::client::runDeliveryLoop(owner, *manager, String16(kPanelServiceName),
                                           kThreadMethod, pauseMs);
    }

    // What the thread does next; kNone (and the thread gone) when nothing is for it to do.
    static DeliveryWork nextWork(PanelModeService& self) EXCLUDES(self.mLock) {
        Mutex::Autolock lock(self.mLock);
        if (!self.mExiting && self.mReports.anyDue()) {
            if (self.mService == nullptr) {
                const bool callbackComes = kWatchMethod == WatchMethod::kRegistrationCallback &&
                                           self.mRegistration.load() == kRegistered &&
                                           !self.mNotKept;
                if (!callbackComes) return DeliveryWork::kLookUp;
            } else if (self.mAwaitingRoom && self.mRetryFromThread) {
                return DeliveryWork::kRetry;
            }
        }
        self.mThreadRunning = false;
        return DeliveryWork::kNone;
    }

    static bool retry(PanelModeService& self) EXCLUDES(self.mLock) {
        Mutex::Autolock lock(self.mLock);
        if (self.mExiting || self.mService == nullptr || !self.mAwaitingRoom) return false;
        const size_t before = self.mReports.dueCount();
        self.mAwaitingRoom = false;
        self.mRetryFromThread = false;
        deliverLocked(self);
        releaseUnfollowableLocked(self);
        return self.mReports.dueCount() < before;
    }

    // Waits, with mLock held, until nothing is due or `timeoutMs` have passed; unless
    // `forService`, also until no host is connected.
    static void waitLocked(PanelModeService& self, int timeoutMs, bool forService)
            REQUIRES(self.mLock) {
        // std::chrono's clock rather than libutils' systemTime(): the latter lives outside the
        // part of libutils that a binder-only platform build carries.
        const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (self.mReports.anyDue() && (forService || self.mService != nullptr)) {
            const nsecs_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         deadline - std::chrono::steady_clock::now())
                                         .count();
            if (left <= 0) break;
            self.mChanged.waitRelative(self.mLock, left);
        }
    }
};

thread_local bool PanelModeService::Delivery::tRegistering = false;

PanelModeService::PanelModeService() {
    Mutex::Autolock lock(mLock);
    mReconnect = false;
    connectLocked();
    // Runs before the library's static objects are destroyed (they were built before).
    if (atexit(&Delivery::waitAtExit) != 0) ALOGE("cannot register the exit handler");
}

void PanelModeService::connectLocked() {
    sp<android::IServiceManager> serviceManager = android::defaultServiceManager();
    sp<IBinder> binder = serviceManager->checkService(String16(kPanelServiceName));
    switch (Delivery::connectToLocked(*this, binder)) {
        case Delivery::Connect::kConnected:
            return;
        case Delivery::Connect::kNotFound:
            ALOGI("failed to get service (%s)", kPanelServiceName);
            break;
    }
    mReconnect = true;
}

sp<IPanelService> PanelModeService::serviceLocked() {
    if (mService != nullptr) return mService;
    if (mReconnect) {
        connectLocked();
        if (mService != nullptr) {
            ALOGD("PanelModeService reconnected");
        } else {
            ALOGE("failed to reconnect PanelModeService");
        }
    }
    return mService;
}

sp<IPanelService> PanelModeService::getPanelModeService() {
    if (panelmode::client::forkedFromBinderUser()) {
        panelmode::client::logDroppedInChild("getPanelModeService");
        return nullptr;
    }
    PanelModeService& self = getInstance();
    Mutex::Autolock lock(self.mLock);
    sp<IPanelService> service = self.serviceLocked();
    // One whose death cannot be heard is for the caller's use at hand only.
    Delivery::releaseUnfollowableLocked(self);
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
    return Delivery::report(getInstance(), kind, state);
}

size_t PanelModeService::pendingReports() {
    // A forked child's reports are dropped: none waits in it.
    if (panelmode::client::forkedFromBinderUser()) return 0;
    return Delivery::pending(getInstance());
}

PanelModeService::ReportOutcome PanelModeService::waitForPendingReports(int timeoutMs) {
    if (panelmode::client::forkedFromBinderUser()) return ReportOutcome::kDroppedInChild;
    return Delivery::waitForPending(getInstance(), timeoutMs);
}

void PanelModeService::panelModeServiceDied() {
    Mutex::Autolock lock(mLock);
    Delivery::dropLocked(*this);
}

void PanelModeService::PanelModeDeathRecipient::binderDied(const wp<IBinder>& who) {
    ALOGW("PanelModeService remote (%s) died [%p]", kPanelServiceName, who.unsafe_get());
    // Releases the connection's reference to this recipient: nothing of it is touched after.
    Delivery::serviceDied(*mOwner, who);
}
