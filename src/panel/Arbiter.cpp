// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "Arbiter.h"

namespace panelmode {

// Fills a status from the arbiter, copying flags, report counts and conflicts under one hold of
// the lock so that they agree with each other.
void Arbiter::snapshot(PanelStatus* status) {
    {
        Guard guard(*this);
        status->viewVideoOn = mFlags[MSG_VIEW_VIDEO_STATE];
        status->textureVideoOn = mFlags[MSG_TEXTURE_VIDEO_STATE];
        status->sfSingleLayer = mFlags[MSG_SF_SINGLE_LAYER];
        for (int kind = 0; kind < kKindCount; ++kind) status->reports[kind] = mReports[kind];
        status->conflicts = mConflicts;
    }
    status->videoOn = combine(status->viewVideoOn, status->textureVideoOn, status->sfSingleLayer);
    // Read after the lock is released, so these two counters may include events later than the
    // flags above.
    status->unknownKinds = mUnknownKinds.load(std::memory_order_relaxed);
    status->failedNodeWrites = mFailedNodeWrites.load(std::memory_order_relaxed);
}

}  // namespace panelmode
