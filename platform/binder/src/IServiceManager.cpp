#define LOG_TAG "HostBinder"

#include <binder/IServiceManager.h>

#include "HostServiceManager.h"

namespace android {

IServiceManager::~IServiceManager() = default;

sp<IServiceManager> defaultServiceManager() {
    // Never destroyed: the reference taken here is never dropped.
    static IServiceManager* const sManager = [] {
        auto* manager = new binder_internal::HostServiceManager();
        manager->incStrong(manager);
        return manager;
    }();
    return sManager;
}

}  // namespace android
