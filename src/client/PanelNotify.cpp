#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelNotify.h>

#include <stdint.h>

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <log/log.h>
#include <utils/RefBase.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelModeService.h>

namespace panelmode {

using android::IBinder;
using android::sp;
using android::wp;

namespace {

// The texture state last sent, and the service binder it was sent to. A different binder is a
// new host, whose flags start off: the state it knows is 0, whatever the last one sent here.
// The weak references keep the identities unique, without keeping anything alive.
// The binder is looked up only when the service object changes (an object's binder never
// does), so that a repeated report takes no second strong reference.
// Touched only by iPanelNotifyTextureVideoState(), whose calls must not overlap.
int32_t sLastTextureVideoState = 0;
wp<IBinder> sLastTextureTarget;
wp<IPanelService> sLastTextureService;  // the object whose binder sLastTextureTarget is

void notify(const char* function, int kind, int state) {
    sp<IPanelService> service = PanelModeService::getPanelModeService();
    if (service == nullptr) return;
    ALOGD("%s: state=%d", function, state);
    service->setValue(kind, state);
}

}  // namespace

void iPanelNotifyViewVideoState(int state) {
    notify(__func__, MSG_VIEW_VIDEO_STATE, state);
}

void iPanelNotifySfSingleLayer(int state) {
    notify(__func__, MSG_SF_SINGLE_LAYER, state);
}

void iPanelNotifyTextureVideoState(int state) {
    sp<IPanelService> service = PanelModeService::getPanelModeService();
    if (service == nullptr) return;

    if (sLastTextureService != service) {
        sp<IBinder> target = android::IInterface::asBinder(service);
        if (sLastTextureTarget != target) {
            sLastTextureTarget = target;
            sLastTextureVideoState = 0;
        }
        sLastTextureService = service;
    }
    if (state == sLastTextureVideoState) return;

    ALOGD("%s: state=%d", __func__, state);
    service->setValue(MSG_TEXTURE_VIDEO_STATE, state);
    sLastTextureVideoState = state;
}

}  // namespace panelmode
