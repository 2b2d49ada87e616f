// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <panelmode/PanelKinds.h>

namespace panelmode::client {

// One state to hand to the host.
struct Delivery {
    int kind = 0;
    int32_t state = 0;
    uint64_t order = 0;      // when it was asked for (or made due), among all kinds
    bool resent = false;     // asked for before this host came; it goes to bring it up to date
    bool afterWait = false;  // the host did not take it at first
};

// What one process reported, and what the host it reports to was handed, per kind: the newest
// state asked for, and whether it still waits to go to that host. At most one state waits per
// kind (a newer report of the kind replaces the one waiting), so the memory stays the same
// however many reports a host does not take. Plain bookkeeping, with no lock and no binder: the
// connection holds it as a member and guards it with its own lock.
class PendingReports {
public:
    enum class Asked {
        kDue,            // the state waits to go to the host
        kRepeat,         // a texture state that repeats the one the host was last handed
        kOffForNewHost,  // 0 while no host holds the kind on: a host that comes starts with it
    };

    // A report of `kind` (0 to kKindCount - 1) asked for now. A view or single-layer state
    // is always due; a texture state is due unless it equals the one the host was handed.
    Asked ask(int kind, int32_t state);

    // The reports go to a host that has heard nothing from this process (the first reached, a
    // new one after a lost connection, a new service object): it was handed nothing, and every
    // asked state that is not 0 becomes due, re-sent, in kind order, and so does the 0 of a
    // kind that a lost host may still hold on (see hostGone()).
    void newHost();
    // The connection to the host was lost (a death notice, or a call answered DEAD_OBJECT).
    // The next host may be a new process, which starts with every kind off, or the same living
    // one, which closed the connection and may have missed the last calls handed to it: so
    // until the next newHost() the states that are not 0 are due, and so is the 0 of each kind
    // that a lost host was ever handed a state that is not 0 of (until a host is handed the
    // kind again).
    void hostGone();

    // The due states, oldest first, into `out` (room for kKindCount); their number.
    size_t due(Delivery* out) const;
    // The host took `delivery`: it no longer waits, unless a newer state of its kind was asked
    // for since it was taken from due().
    void handed(const Delivery& delivery);
    // The host did not take what is due: each due state is marked as having waited.
    void refused();

    bool isDue(int kind) const { return mDue[kind]; }
    size_t dueCount() const;
    bool anyDue() const { return dueCount() > 0; }
    // A host that came now would be due a state: one asked for that is not 0, or the 0 of a
    // kind that a lost host may hold on. What a new host needs to hear of this process.
    bool anyHeld() const;
    bool hostKnown() const { return mHostKnown; }
    int32_t asked(int kind) const { return mAsked[kind]; }
    int32_t handedState(int kind) const { return mHanded[kind]; }
    // The texture state the current host was handed last (0 for a new host): a texture report
    // that repeats it is not sent.
    int32_t lastTextureVideoState() const { return mHanded[MSG_TEXTURE_VIDEO_STATE]; }

private:
    void makeDue(int kind, bool resent);

    int32_t mAsked[kKindCount] = {0, 0, 0};
    int32_t mHanded[kKindCount] = {0, 0, 0};
    bool mDue[kKindCount] = {false, false, false};
    bool mResent[kKindCount] = {false, false, false};
    bool mAfterWait[kKindCount] = {false, false, false};
    // The current host was handed a state that is not 0 of the kind: it may have missed a 0
    // handed after it, if its connection is lost.
    bool mHandedOn[kKindCount] = {false, false, false};
    // A host whose connection was lost may still hold a state that is not 0 of the kind.
    bool mMayHold[kKindCount] = {false, false, false};
    uint64_t mOrder[kKindCount] = {0, 0, 0};
    uint64_t mNextOrder = 1;
    // A host was reached since the start or the last death: mHanded is what it was handed.
    bool mHostKnown = false;
};

}  // namespace panelmode::client
