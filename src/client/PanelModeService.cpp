// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelModeService.h>

#include <stddef.h>

#include <binder/IServiceManager.h>
#include <log/log.h>
#include <utils/String16.h>

using android::IBinder;
using android::IInterface;
using android::Mutex;
using android::sp;
using android::String16;
using android::wp;
using panelmode::IPanelService;
using panelmode::kPanelServiceName;

ANDROID_SINGLETON_STATIC_INSTANCE(PanelModeService);

namespace {

// The texture state last sent to the service binder in PanelModeService::mTarget, as the raw
// integer. A texture report equal to it is skipped. Guarded by the connection's mLock (there is
// one connection per process).
int32_t sLastTextureVideoState = 0;

// The function that reports each kind, as its log lines name it.
const char* const kReportFunction[] = {
        "iPanelNotifyViewVideoState",
        "iPanelNotifyTextureVideoState",
        "iPanelNotifySfSingleLayer",
};

struct Send {
    int kind;
    int32_t state;
    bool resent;  // a remembered state, for a service that has not heard this process
};

void sendAll(const sp<IPanelService>& service, const Send* sends, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Send& send = sends[i];
        if (send.resent) {
            ALOGD("%s: state=%d, re-sent to a new host", kReportFunction[send.kind], send.state);
        } else {
            ALOGD("%s: state=%d", kReportFunction[send.kind], send.state);
        }
        service->setValue(send.kind, send.state);
    }
}

}  // namespace

PanelModeService::PanelModeService() {
    Mutex::Autolock lock(mLock);
    mReconnect = false;
    connectLocked();
}

void PanelModeService::connectLocked() {
    sp<android::IServiceManager> serviceManager = android::defaultServiceManager();
    sp<IBinder> binder = serviceManager->checkService(String16(kPanelServiceName));
    mService = IPanelService::asInterface(binder);
    if (mService == nullptr) {
        ALOGI("failed to get service (%s)", kPanelServiceName);
        mReconnect = true;
        return;
    }

    mDeathRecipient = new PanelModeDeathRecipient(this);
    android::status_t status = IInterface::asBinder(mService)->linkToDeath(mDeathRecipient);
    if (status == android::DEAD_OBJECT) {
        // The service died between the lookup and the subscription: no notification will ever
        // come for this proxy, so it must not be kept.
        mService.clear();
        mDeathRecipient.clear();
        ALOGI("failed to get service (%s)", kPanelServiceName);
        mReconnect = true;
        return;
    }
    // Any other failure (the host's own local object refuses subscriptions) keeps the
    // connection: a local object cannot die before the process does.
    mReconnect = false;
    mLocal = binder->localBinder() != nullptr;
    if (mTarget != binder) {
        // A service that has not heard from this process: it knows no texture state but 0, and
        // the next report brings it up to date.
        mTarget = binder;
        mTargetUpToDate = false;
        sLastTextureVideoState = 0;
    }
}

sp<IPanelService> PanelModeService::serviceLocked() {
    if (mService != nullptr) return mService;
    if (mReconnect) {
        getInstance().connectLocked();
        if (mService != nullptr) {
            ALOGD("PanelModeService reconnected");
        } else {
            ALOGE("failed to reconnect PanelModeService");
        }
    }
    return mService;
}

sp<IPanelService> PanelModeService::getPanelModeService() {
    PanelModeService& self = getInstance();
    Mutex::Autolock lock(self.mLock);
    return self.serviceLocked();
}

void PanelModeService::report(int kind, int state) {
    if (kind < 0 || kind >= kKindCount) return;
    PanelModeService& self = getInstance();
    Send sends[kKindCount];
    size_t count = 0;
    sp<IPanelService> service;
    {
        Mutex::Autolock lock(self.mLock);
        self.mRequested[kind] = state;
        service = self.serviceLocked();
        if (service == nullptr) return;  // dropped, but remembered for the next service

        if (!self.mTargetUpToDate) {
            // What this service would know had it heard every report of this process: the
            // other kinds' states that are not 0 (it starts with all of them off).
            for (int other = 0; other < kKindCount; ++other) {
                if (other == kind || self.mRequested[other] == 0) continue;
                sends[count++] = {other, self.mRequested[other], true};
                if (other == panelmode::MSG_TEXTURE_VIDEO_STATE) {
                    sLastTextureVideoState = self.mRequested[other];
                }
            }
            self.mTargetUpToDate = true;
        }
        if (kind != panelmode::MSG_TEXTURE_VIDEO_STATE || state != sLastTextureVideoState) {
            sends[count++] = {kind, state, false};
            if (kind == panelmode::MSG_TEXTURE_VIDEO_STATE) sLastTextureVideoState = state;
        }

        if (!self.mLocal) {
            // One-way calls are handed to the transport without waiting for the host, so they
            // can go out under the lock, in the order in which the reports took it.
            sendAll(service, sends, count);
            return;
        }
    }
    // The local object runs the arbiter, and maybe the host's callback, on this thread: no lock
    // of ours may be held, since the callback may report again.
    sendAll(service, sends, count);
}

void PanelModeService::panelModeServiceDied() {
    Mutex::Autolock lock(mLock);
    mService.clear();
    mDeathRecipient.clear();
    mReconnect = true;
}

void PanelModeService::PanelModeDeathRecipient::binderDied(const wp<IBinder>& who) {
    ALOGW("PanelModeService remote (%s) died [%p]", kPanelServiceName, who.unsafe_get());
    // Releases the connection's reference to this recipient: nothing of it is touched after.
    mOwner->panelModeServiceDied();
}
