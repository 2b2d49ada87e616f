// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <utils/Condition.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>
#include <utils/Vector.h>

#include <panelmode/IPanelService.h>

#include "../common/ThreadAnnotations.h"

namespace panelmode {

class PanelMode;

// The host's service object, registered as "panel_native": every setValue() that reaches it
// goes to its PanelMode's msgHandler().
class PanelService : public BnPanelService {
public:
    // Creates the object linked to `mode` and registers it on the first call (logging whether
    // the name can be found afterwards); later calls return the held object unchanged.
    static PanelService* getInstance(PanelMode* mode);

    // Unlinks the held object and drops the library's reference to it. Waits until no call
    // that the object forwarded to its PanelMode is still running, so that the PanelMode can
    // be deleted right after: never call it from the video callback. The registration stays;
    // calls that still arrive are dropped.
    static void freeInstance();

    // Hands the report to this object's PanelMode. An object that was unlinked by
    // freeInstance() hands it to the process's current service object instead, when there is
    // one (a client that connected before the host re-created its service still reaches the
    // host), and drops it otherwise; either way it logs nothing of its own.
    void setValue(int kind, int state) override;

    // Writes what the host believes to `fd`, one "key: value" line each (dumpsys panel_native):
    //   video state: on|off          the state the three flags combine to
    //   view: on|off, texture: on|off, single layer: on|off
    //   callback: registered|none
    //   mode: PANEL_MODE_...|unset   the last mode that setMode() set with success
    //   color: PANEL_COLOR_...|unset likewise for setColor()
    //   node hbm: <path> supported|unsupported, and the same for cabc_mode, acl_mode and
    //                                color_profile
    //   reports view: N, reports texture: N, reports single layer: N, conflicts: N,
    //   unknown kinds: N, failed node writes: N    counted since the library was loaded
    // The lines may come in any order, and more may be added. `args` is ignored. Only a caller
    // with android.permission.DUMP may dump (checkCallingPermission(); the host's own calls
    // may); any other gets "Permission Denial: can't dump <name> from pid=<pid>, uid=<uid>"
    // and PERMISSION_DENIED. One dump at a time: another that comes meanwhile gets -EBUSY at
    // once. A dump holds its thread at most 1 second: it returns NO_ERROR, or -ETIMEDOUT when
    // `fd` did not take the whole text in that time, or the -errno of a write that failed
    // (each logged).
    android::status_t dump(int fd, const android::Vector<android::String16>& args) override;

    // The process's current service object, or null. Takes the lock that guards it, so any
    // thread may ask.
    static android::sp<PanelService> current();

private:
    explicit PanelService(PanelMode* mode);
    ~PanelService() override = default;

    // Runs `use` with this object's PanelMode, counted as a forwarded call so that
    // freeInstance() waits for it; false when the object is unlinked.
    template <typename Use>
    bool withPanelMode(Use&& use);

    android::Mutex mLock;
    android::Condition mIdle;                 // with mLock: mForwarding dropped to 0
    PanelMode* mPanelMode GUARDED_BY(mLock);  // null once unlinked
    int mForwarding GUARDED_BY(mLock) = 0;    // calls running in mPanelMode

    // Guards sPanelService against the binder threads that read it (a report or a dump reaching
    // an object that was unlinked). Never destroyed: binder threads may outlive exit.
    static android::Mutex& sInstanceLock;
    // The process's one service object, or null: written by getInstance() and freeInstance(),
    // read through current().
    static android::sp<PanelService> sPanelService GUARDED_BY(sInstanceLock);
};

}  // namespace panelmode
