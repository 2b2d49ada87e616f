// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <type_traits>
#include <utility>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/StrongPointer.h>

// What a Parcel can do beyond the calls every libbinder since Android 7 has, told from what the
// platform's header declares. A libbinder that speaks more than one transport (the kernel driver
// and RPC sessions, Android 12 on) marks each parcel for the binder it goes to and tells which
// transport an incoming parcel came over; older ones have one transport and neither call.
namespace panelmode::parcel_features {

template <typename P, typename = void>
struct HasMarkForBinder : std::false_type {};
template <typename P>
struct HasMarkForBinder<P, std::void_t<decltype(std::declval<P&>().markForBinder(
                                   std::declval<const android::sp<android::IBinder>&>()))>>
    : std::true_type {};

template <typename P, typename = void>
struct HasIsForRpc : std::false_type {};
template <typename P>
struct HasIsForRpc<P, std::void_t<decltype(std::declval<const P&>().isForRpc())>> : std::true_type {
};

// Prepares an empty `parcel` for a transaction to `binder`, before anything is written to it.
// Where the Parcel has markForBinder(), a parcel left unmarked is taken for the kernel driver:
// an RPC session refuses it (BAD_TYPE), and a libbinder built without the driver aborts when
// the interface token is written.
// Where there is nothing to mark, no strong reference to `binder` is taken either.
template <typename P>
void markForBinder(P& parcel, android::IBinder* binder) {
    if constexpr (HasMarkForBinder<P>::value) {
        parcel.markForBinder(android::sp<android::IBinder>(binder));
    }
}

// True when `parcel` arrived over an RPC session. Such a call carries no caller credentials: the
// calling pid and uid of the thread are not the caller's, and the platform's libbinder aborts a
// process that asks for them while it serves an RPC call.
template <typename P>
bool cameOverRpc(const P& parcel) {
    if constexpr (HasIsForRpc<P>::value) {
        return parcel.isForRpc();
    } else {
        return false;
    }
}

}  // namespace panelmode::parcel_features
