// Stores the binder behind a proxy, without checking it for null.
#define LOG_TAG "HostBinder"

#include <binder/Binder.h>

namespace android {

BpRefBase::BpRefBase(const sp<IBinder>& o) : mRemote(o) {}

BpRefBase::~BpRefBase() = default;

}  // namespace android
