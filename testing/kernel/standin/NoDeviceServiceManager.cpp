// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "KernelStandIn"

// A Linux build of libbinder's kernel half names getDeviceService(), which reaches a service
// manager on a device over adb (ServiceManagerHost.cpp, for host tools). The guest's processes
// talk to their own servicemanager over /dev/binder and never ask a device: the function says
// so and finds nothing.

#include <binder/IBinder.h>
#include <log/log.h>

#include <string>
#include <vector>

#include "ServiceManagerHost.h"

namespace android {

sp<IBinder> getDeviceService(std::vector<std::string>&& serviceDispatcherArgs,
                             const RpcDelegateServiceManagerOptions& /*options*/) {
    ALOGE("getDeviceService(%s): no device to ask from this build",
          serviceDispatcherArgs.empty() ? "" : serviceDispatcherArgs.front().c_str());
    return nullptr;
}

}  // namespace android
