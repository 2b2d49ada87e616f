// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <type_traits>
#include <utility>

#include <utils/String16.h>
#include <utils/StrongPointer.h>

namespace panelmode::client {

// How a process hears that the service has appeared, chosen from what the service manager's
// header declares (never from a version number), best first.
enum class WatchMethod {
    // registerForNotifications() with a LocalRegistrationCallback (the platform from Android 13
    // on, and the host binder layer): the service manager calls back; no thread of the library.
    kRegistrationCallback,
    // waitForService() (Android 11 and 12), on a thread of the library.
    kWaitingThread,
    // checkService() again and again with a growing pause, on a thread of the library.
    kPollingThread,
};

template <typename Manager, typename = void>
struct HasRegistrationCallback : std::false_type {};

template <typename Manager>
struct HasRegistrationCallback<
        Manager, std::void_t<typename Manager::LocalRegistrationCallback,
                             decltype(std::declval<Manager&>().registerForNotifications(
                                     std::declval<const android::String16&>(),
                                     std::declval<const android::sp<
                                             typename Manager::LocalRegistrationCallback>&>()))>>
    : std::true_type {};

template <typename Manager, typename = void>
struct HasWaitForService : std::false_type {};

template <typename Manager>
struct HasWaitForService<Manager, std::void_t<decltype(std::declval<Manager&>().waitForService(
                                          std::declval<const android::String16&>()))>>
    : std::true_type {};

template <typename Manager>
constexpr WatchMethod watchMethodFor() {
    if constexpr (HasRegistrationCallback<Manager>::value) {
        return WatchMethod::kRegistrationCallback;
    } else if constexpr (HasWaitForService<Manager>::value) {
        return WatchMethod::kWaitingThread;
    } else {
        return WatchMethod::kPollingThread;
    }
}

// What the library's own thread uses when it must look for the service itself (without
// registration callbacks, or when registering failed): waitForService() where the header has
// it, else checkService() with pauses.
template <typename Manager>
constexpr WatchMethod threadMethodFor() {
    return HasWaitForService<Manager>::value ? WatchMethod::kWaitingThread
                                             : WatchMethod::kPollingThread;
}

}  // namespace panelmode::client
