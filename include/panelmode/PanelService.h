#pragma once

#include <condition_variable>
#include <mutex>

#include <utils/StrongPointer.h>

#include <panelmode/IPanelService.h>

namespace panelmode {

class PanelMode;

// The host's service object, registered as "panel_native": every setValue() that reaches it
// goes to its PanelMode's msgHandler().
class PanelService : public BnPanelService {
public:
    // Creates the object linked to `mode` and registers it on the first call (logging whether
    // the name can be found afterwards); later calls return the held object unchanged.
    static PanelService* getInstance(PanelMode* mode);

    // Unlinks the held object and drops the library's reference to it. Waits until no call
    // that the object forwarded to its PanelMode is still running, so that the PanelMode can
    // be deleted right after: never call it from the video callback. The registration stays;
    // calls that still arrive are dropped.
    static void freeInstance();

    void setValue(int kind, int state) override;

    // The process's one service object, or null.
    static android::sp<PanelService> sPanelService;

private:
    explicit PanelService(PanelMode* mode);
    ~PanelService() override = default;

    std::mutex mLock;
    std::condition_variable mIdle;  // signalled when mForwarding drops to 0
    PanelMode* mPanelMode;          // guarded by mLock; null once unlinked
    int mForwarding = 0;            // guarded by mLock; calls running in mPanelMode
};

}  // namespace panelmode
