// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <atomic>

#include <utils/Mutex.h>

// The kinds of video-state report (MSG_VIEW_VIDEO_STATE, ...), which msgHandler() takes.
#include <panelmode/PanelKinds.h>

// Panel modes: each is a fixed combination of the HBM, CABC and ACL node values.
enum panel_mode_type : int32_t {
    PANEL_MODE_NORMAL = 0,
    PANEL_MODE_POWER_SAVING = 1,
    PANEL_MODE_NATIVE = 2,
    PANEL_MODE_HIGH_BRIGHT = 3,
};

// Colour profiles: one value of the COLOR node each.
enum panel_color_type : int32_t {
    PANEL_COLOR_VIBRANT = 0,
    PANEL_COLOR_STANDARD = 1,
};

namespace panelmode {

// The panel's sysfs nodes; the value is the row of the parameter table.
enum paramId_t : int32_t {
    PARAM_HBM = 0,
    PARAM_CABC = 1,
    PARAM_ACL = 2,
    PARAM_COLOR = 3,
};

// The host's video-state callback: called with 1 when video starts showing, 0 when it stops.
typedef void (*VideoCallback)(int state);

struct ParamNode;
struct PanelStatus;

// The panel controller of the process that owns the display. There is one object per process,
// reached through getInstance().
class PanelMode {
public:
    // Builds the object on the first call (probing which nodes are writable) and brings up the
    // "panel_native" service; later calls return the same object. Never returns null. Call it
    // from the thread that manages the library's lifetime, before any other use.
    static PanelMode* getInstance();

    // Takes the service down and destroys the object. Call it from the thread that called
    // getInstance(), after every other use of the object has ended, and never from the video
    // callback. Pointers returned by getInstance() before must not be used afterwards.
    static void freeInstance();

    // True when `id` names a node that a probe found writable and a regular file (a node that
    // is a symbolic link, a FIFO, a directory, a socket or a device is refused with a warning).
    bool isParamSupported(paramId_t id) const;

    // Writes `value` (a NUL-terminated text, written without the NUL) to the node `id`.
    // Returns 0 on success and when the node is skipped (an unknown id, a node not found
    // writable), or the errno of the failed open, write, flush or close. A node that has
    // become something other than a regular file is refused at once, never written: ELOOP for
    // a symbolic link, ENXIO for a FIFO, a socket or a device, EISDIR for a directory. Never
    // blocks on the node. Takes no lock.
    int setParam(paramId_t id, const char* value);

    // Writes the mode's HBM, CABC and ACL values, all three, in that order. Returns 0, -EINVAL
    // for an unknown mode, or the errno of the last write that failed.
    int setMode(panel_mode_type mode);

    // Writes the profile's COLOR value. Returns 0, -EINVAL for an unknown profile, or the errno
    // of the failed write.
    int setColor(panel_color_type color);

    // Sets the callback that hears of video-state changes (null removes it). May be called at
    // any time, from any thread, also from inside the callback.
    void registerVideoCallback(VideoCallback callback);

    // Records one report of `kind` (0 view, 1 texture, 2 single layer) with `state` (0 off,
    // anything else on) and calls the callback when the combined state changes. Returns 0, or
    // -EINVAL for an unknown kind.
    //
    // Reports are serialised by a re-entrant lock of the arbiter's own, held while the callback
    // runs, so that the values passed to the callback always alternate and the last one passed
    // is the current state. The callback may therefore call setMode(), setColor(),
    // registerVideoCallback() and report a video state itself on its own thread, but it must
    // not wait for another thread that reports a video state.
    int msgHandler(int kind, int state);

private:
    friend PanelStatus readPanelStatus(PanelMode* mode);
    friend class PanelModeTestPeer;  // the suites read sPanelMode

    // The one object of the process, or null. Written and read by getInstance() and
    // freeInstance() alone, on the thread that manages the object's lifetime.
    static PanelMode* sPanelMode;

    PanelMode();
    ~PanelMode() = default;
    PanelMode(const PanelMode&) = delete;
    PanelMode& operator=(const PanelMode&) = delete;

    android::Mutex mLock;  // serialises setMode() and setColor()
    ParamNode* mParams;    // the process's parameter table
    int32_t mMode = -1;    // guarded by mLock; the last mode set with success, -1 for none
    int32_t mColor = -1;   // guarded by mLock; the last profile set with success, -1 for none
    std::atomic<VideoCallback> mVideoCallback;
};

}  // namespace panelmode
