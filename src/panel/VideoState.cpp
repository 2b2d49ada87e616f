// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelMode.h>

#include <errno.h>

#include <log/log.h>

#include "Arbiter.h"
#include "PanelStatus.h"

namespace panelmode {

void PanelMode::registerVideoCallback(VideoCallback callback) {
    mVideoCallback.store(callback);
}

int PanelMode::msgHandler(int kind, int state) {
    Arbiter& arbiter = Arbiter::instance();
    if (!Arbiter::isKind(kind)) {
        ALOGE("%s: unsupported type %d", __func__, kind);
        arbiter.countUnknownKind();
        return -EINVAL;
    }

    Arbiter::Guard guard(arbiter);
    const Arbiter::Recorded recorded = arbiter.recordLocked(kind, state != 0);
    if (recorded.conflict) {
        // The view path wins: the texture report is the one dropped.
        ALOGE("%s: both surfaceView and surfaceTexture video On", __func__);
    }

    const bool videoOn = recorded.videoOn;
    VideoCallback callback = mVideoCallback.load();
    if (callback != nullptr && arbiter.changeLocked(videoOn)) {
        // The line of every change of state, written as it stands: a report that changes the
        // state pays for no formatting.
        __android_log_write(ANDROID_LOG_DEBUG, LOG_TAG,
                            videoOn ? "msgHandler: video state=ON" : "msgHandler: video state=OFF");
        callback(videoOn ? 1 : 0);
    }
    return 0;
}

PanelStatus readPanelStatus(PanelMode* mode) {
    PanelStatus status;
    Arbiter::instance().snapshot(&status);
    if (mode != nullptr) {
        status.callbackRegistered = mode->mVideoCallback.load() != nullptr;
        android::Mutex::Autolock lock(mode->mLock);
        status.mode = mode->mMode;
        status.color = mode->mColor;
    }
    return status;
}

}  // namespace panelmode
