// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "PendingReports.h"

namespace panelmode::client {

// Tracks, per kind of report, the newest state asked for and whether it still has to reach the
// host. Reports and host changes make states due through makeDue(), which stamps each with a
// rising number; due() copies them out by that number, and handed() or refused() then records the
// outcome.
void PendingReports::makeDue(int kind, bool resent) {
    mDue[kind] = true;
    mResent[kind] = resent;
    mAfterWait[kind] = false;
    mOrder[kind] = mNextOrder++;
}

PendingReports::Asked PendingReports::ask(int kind, int32_t state) {
    mAsked[kind] = state;
    if (!mHostKnown && state == 0 && !mMayHold[kind]) {
        mDue[kind] = false;
        return Asked::kOffForNewHost;
    }
    if (mHostKnown && kind == MSG_TEXTURE_VIDEO_STATE && state == lastTextureVideoState()) {
        // The host has it already: whatever waited for the kind is replaced by nothing.
        mDue[kind] = false;
        return Asked::kRepeat;
    }
    makeDue(kind, false);
    return Asked::kDue;
}

void PendingReports::newHost() {
    mHostKnown = true;
    for (int kind = 0; kind < kKindCount; ++kind) {
        mHanded[kind] = 0;
        mHandedOn[kind] = false;
        if (mAsked[kind] != 0 || mMayHold[kind]) {
            makeDue(kind, true);
        } else {
            mDue[kind] = false;
        }
    }
}

void PendingReports::hostGone() {
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (mHostKnown && mHandedOn[kind]) mMayHold[kind] = true;
        mHandedOn[kind] = false;
        mHanded[kind] = 0;
        // Kept in its place among the others when it waited already.
        if (mAsked[kind] == 0 && !mMayHold[kind]) {
            mDue[kind] = false;
        } else if (!mDue[kind]) {
            makeDue(kind, false);
        }
    }
    mHostKnown = false;
}

size_t PendingReports::due(Delivery* out) const {
    size_t count = 0;
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (!mDue[kind]) continue;
        Delivery delivery;
        delivery.kind = kind;
        delivery.state = mAsked[kind];
        delivery.order = mOrder[kind];
        delivery.resent = mResent[kind];
        delivery.afterWait = mAfterWait[kind];
        // Insertion into order: there are at most three.
        size_t at = count;
        // Numbers 5, 3, 4 by kind become 5, then 3 5, then 3 4 5.
        while (at > 0 && out[at - 1].order > delivery.order) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = delivery;
        ++count;
    }
    return count;
}

void PendingReports::handed(const Delivery& delivery) {
    mHanded[delivery.kind] = delivery.state;
    mMayHold[delivery.kind] = false;
    if (delivery.state != 0) mHandedOn[delivery.kind] = true;
    if (mDue[delivery.kind] && mOrder[delivery.kind] == delivery.order) {
        mDue[delivery.kind] = false;
    }
}

void PendingReports::refused() {
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (mDue[kind]) mAfterWait[kind] = true;
    }
}

bool PendingReports::anyHeld() const {
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (mAsked[kind] != 0 || mMayHold[kind]) return true;
    }
    return false;
}

size_t PendingReports::dueCount() const {
    size_t count = 0;
    for (bool due : mDue) count += due ? 1 : 0;
    return count;
}

}  // namespace panelmode::client
