#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelService.h>

#include <binder/IServiceManager.h>
#include <log/log.h>

#include <panelmode/PanelMode.h>

namespace panelmode {

using android::IBinder;
using android::sp;
using android::String16;

sp<PanelService> PanelService::sPanelService;

PanelService::PanelService(PanelMode* mode) : mPanelMode(mode) {}

PanelService* PanelService::getInstance(PanelMode* mode) {
    if (sPanelService != nullptr) return sPanelService.get();

    // Held before the registration, and kept when the registration fails: panel control works
    // without the service.
    sPanelService = new PanelService(mode);
    sp<android::IServiceManager> serviceManager = android::defaultServiceManager();
    serviceManager->addService(String16(kPanelServiceName), sPanelService, false);

    sp<IBinder> registered = serviceManager->checkService(String16(kPanelServiceName));
    if (registered != nullptr) {
        ALOGD("%s: service (%s) added successfully", __func__, kPanelServiceName);
    } else {
        ALOGE("%s: failed to add service (%s)", __func__, kPanelServiceName);
    }
    return sPanelService.get();
}

void PanelService::freeInstance() {
    if (sPanelService == nullptr) return;
    sp<PanelService> service = sPanelService;
    {
        std::unique_lock<std::mutex> lock(service->mLock);
        service->mPanelMode = nullptr;
        // A call that read the link before it was cleared may still be inside the PanelMode,
        // even inside the host's callback; the PanelMode is deleted only once it has left.
        service->mIdle.wait(lock, [&] { return service->mForwarding == 0; });
    }
    sPanelService.clear();
}

void PanelService::setValue(int kind, int state) {
    PanelMode* mode;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mode = mPanelMode;
        if (mode == nullptr) return;  // unlinked: the report is dropped
        ++mForwarding;
    }
    // The lock is not held here, so the host's callback may report again on this thread.
    mode->msgHandler(kind, state);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (--mForwarding == 0) mIdle.notify_all();
    }
}

}  // namespace panelmode
