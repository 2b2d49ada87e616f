#pragma once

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
// Locks: the singleton lock guards creation; mLock guards the connection. Creation takes the new
// object's mLock inside the singleton lock (before the object is published); a reconnection
// takes the singleton lock inside mLock. The death notification takes mLock alone.
class PanelModeService : public android::Singleton<PanelModeService> {
public:
    // The service, or null when it cannot be had right now. While connected this makes no
    // binder call and allocates nothing; otherwise it makes one lookup, never waiting.
    static android::sp<panelmode::IPanelService> getPanelModeService();

    // Drops the connection, so that the next use looks the service up again.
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

    PanelModeService();

    // One lookup and, when it finds the service, one subscription to its death. Requires mLock.
    void connectLocked();

    android::sp<panelmode::IPanelService> mService;                 // guarded by mLock
    android::sp<android::IBinder::DeathRecipient> mDeathRecipient;  // guarded by mLock
    bool mReconnect = false;                                        // guarded by mLock
    android::Mutex mLock;
};
