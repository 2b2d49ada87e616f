// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <type_traits>
#include <utility>

#include <binder/IBinder.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace panelmode::client {

// The host binder layer's way to hear that a busy host takes one-way calls again: a
// transaction flag that has a call refused rather than queued behind others, and a listener on
// the proxy that is told when there is room again. The platform's BpBinder has neither; there
// the primary template says so and a refused call is tried again from the library's thread.
template <typename Proxy, typename = void>
struct RoomHook {
    static constexpr bool kAvailable = false;
    static constexpr uint32_t kNoQueueFlag = 0;
    // The listener now set on `binder`'s proxy (the caller keeps it alive), or null.
    static android::sp<android::RefBase> listen(const android::sp<android::IBinder>& /*binder*/,
                                                void (* /*onRoom*/)()) {
        return nullptr;
    }
};

template <typename Proxy>
struct RoomHook<
        Proxy,
        std::void_t<typename Proxy::RoomListener, decltype(Proxy::FLAG_NO_QUEUE),
                    decltype(std::declval<Proxy&>().setRoomListener(
                            std::declval<const android::sp<typename Proxy::RoomListener>&>()))>> {
    static constexpr bool kAvailable = true;
    static constexpr uint32_t kNoQueueFlag = Proxy::FLAG_NO_QUEUE;

    static android::sp<android::RefBase> listen(const android::sp<android::IBinder>& binder,
                                                void (*onRoom)()) {
        Proxy* proxy = binder->remoteBinder();
        if (proxy == nullptr) return nullptr;
        android::sp<Listener> listener = new Listener(onRoom);
        proxy->setRoomListener(listener);
        return listener;
    }

private:
    class Listener : public Proxy::RoomListener {
    public:
        explicit Listener(void (*onRoom)()) : mOnRoom(onRoom) {}
        void onRoom(const android::wp<android::IBinder>& /*who*/) override { mOnRoom(); }

    private:
        void (*const mOnRoom)();
    };
};

}  // namespace panelmode::client
