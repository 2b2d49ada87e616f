#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelModeService.h>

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
}

sp<IPanelService> PanelModeService::getPanelModeService() {
    PanelModeService& self = getInstance();
    Mutex::Autolock lock(self.mLock);
    if (self.mService != nullptr) return self.mService;
    if (self.mReconnect) {
        getInstance().connectLocked();
        if (self.mService != nullptr) {
            ALOGD("PanelModeService reconnected");
        } else {
            ALOGE("failed to reconnect PanelModeService");
        }
    }
    return self.mService;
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
