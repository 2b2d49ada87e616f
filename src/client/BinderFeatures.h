// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <type_traits>
#include <utility>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <binder/ProcessState.h>

// Whether this process hears the death of a binder it holds, told from what the platform's
// headers declare. On the kernel driver a death notice is process work, which only a thread of
// the binder thread pool reads: a process that started none hears no death, though
// linkToDeath() succeeds. A libbinder whose ProcessState tells whether the pool was started
// (isThreadPoolStarted()) says so; where it does not, deaths are taken as possibly unheard. An
// RPC session's proxy hears deaths on the session's own incoming thread, which its
// linkToDeath() requires (without one it refuses), so it is heard wherever it was linked.
namespace panelmode::client::binder_features {

template <typename P, typename = void>
struct HasIsThreadPoolStarted : std::false_type {};
template <typename P>
struct HasIsThreadPoolStarted<P,
                              std::void_t<decltype(std::declval<const P&>().isThreadPoolStarted())>>
    : std::true_type {};

template <typename B, typename = void>
struct HasIsRpcBinder : std::false_type {};
template <typename B>
struct HasIsRpcBinder<B, std::void_t<decltype(std::declval<const B&>().isRpcBinder())>>
    : std::true_type {};

// True when this process has started its binder thread pool: once true, it stays so.
template <typename S = android::ProcessState>
bool threadPoolStarted() {
    if constexpr (HasIsThreadPoolStarted<S>::value) {
        return S::self()->isThreadPoolStarted();
    } else {
        return false;
    }
}

// True when `proxy` is a proxy of an RPC session rather than of the process's binder driver.
template <typename B>
bool isRpcProxy(B* proxy) {
    if constexpr (HasIsRpcBinder<B>::value) {
        return proxy->isRpcBinder();
    } else {
        return false;
    }
}

// True when `binder` is a proxy of the process's binder driver, whose death is heard only where
// the pool runs. A local object, an RPC session's proxy, or a binder that is not a proxy of the
// process's transport (a test's stand-in) tells its own death.
inline bool isDriverProxy(const android::sp<android::IBinder>& binder) {
    android::BpBinder* proxy = binder != nullptr ? binder->remoteBinder() : nullptr;
    return proxy != nullptr && !isRpcProxy(proxy);
}

}  // namespace panelmode::client::binder_features
