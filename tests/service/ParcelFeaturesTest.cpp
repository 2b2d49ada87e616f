// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The Parcel features that the proxy and the stub use where a libbinder has them, told from the
// Parcel's declaration: here parcels of both shapes (the platform's since Android 12, and the
// older ones with neither call, as the host binder layer's) go through the same helpers.

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <utils/StrongPointer.h>

#include "../../src/service/ParcelFeatures.h"

namespace panelmode {
namespace {

using android::IBinder;
using android::sp;

// A parcel of a libbinder with more than one transport.
struct MarkingParcel {
    void markForBinder(const sp<IBinder>& binder) {
        ++marks;
        markedFor = binder;
    }
    bool isForRpc() const { return forRpc; }

    int marks = 0;
    sp<IBinder> markedFor;
    bool forRpc = false;
};

// A parcel of a libbinder with one transport: neither call.
struct PlainParcel {
    int written = 0;
};

static_assert(parcel_features::HasMarkForBinder<MarkingParcel>::value);
static_assert(parcel_features::HasIsForRpc<MarkingParcel>::value);
static_assert(!parcel_features::HasMarkForBinder<PlainParcel>::value);
static_assert(!parcel_features::HasIsForRpc<PlainParcel>::value);

TEST(ParcelFeaturesTest, ParcelThatHasMarkForBinderIsMarkedForTheBinder) {
    sp<IBinder> binder = new android::BBinder();
    MarkingParcel parcel;
    parcel_features::markForBinder(parcel, binder.get());
    EXPECT_EQ(1, parcel.marks);
    EXPECT_EQ(binder, parcel.markedFor);
}

TEST(ParcelFeaturesTest, ParcelWithoutMarkForBinderIsLeftAlone) {
    sp<IBinder> binder = new android::BBinder();
    PlainParcel parcel;
    parcel_features::markForBinder(parcel, binder.get());
    EXPECT_EQ(0, parcel.written);
    EXPECT_EQ(1, binder->getStrongCount()) << "no reference taken where nothing is marked";
}

TEST(ParcelFeaturesTest, RpcParcelIsToldFromOthers) {
    MarkingParcel parcel;
    EXPECT_FALSE(parcel_features::cameOverRpc(parcel));
    parcel.forRpc = true;
    EXPECT_TRUE(parcel_features::cameOverRpc(parcel));
    EXPECT_FALSE(parcel_features::cameOverRpc(PlainParcel{})) << "one transport: never RPC";
}

}  // namespace
}  // namespace panelmode
