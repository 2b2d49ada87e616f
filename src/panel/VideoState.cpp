// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelMode.h>

#include <errno.h>

#include <atomic>
#include <mutex>

#include <log/log.h>

#include "PanelStatus.h"

namespace panelmode {

namespace {

// The arbiter's state is process-wide: it outlives every PanelMode object. All four flags are
// guarded by arbiterLock().
bool sViewVideoOn = false;
bool sTextureVideoOn = false;
bool sSfSingleLayer = false;
bool sVideoState = false;  // the state last passed to a callback

// Counters since the library was loaded, for the dump: the reports of each kind and the
// conflicts are guarded by arbiterLock() like the flags; a report of an unknown kind is counted
// before that lock is taken.
uint64_t sReports[kKindCount] = {0, 0, 0};
uint64_t sConflicts = 0;
std::atomic<uint64_t> sUnknownKinds{0};

// Serialises reports from binder threads and from host threads, and is held while the callback
// runs so that callback values follow the order of the state changes. Re-entrant, so that the
// callback can report a video state itself. Never destroyed: binder threads may still deliver
// reports while the process exits.
// Inlined into msgHandler() as it was before the dump read it too: the hot path keeps no call.
__attribute__((always_inline)) inline std::recursive_mutex& arbiterLock() {
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

bool* flagFor(int kind) {
    switch (kind) {
        case MSG_VIEW_VIDEO_STATE:
            return &sViewVideoOn;
        case MSG_TEXTURE_VIDEO_STATE:
            return &sTextureVideoOn;
        case MSG_SF_SINGLE_LAYER:
            return &sSfSingleLayer;
        default:
            return nullptr;
    }
}

}  // namespace

void PanelMode::registerVideoCallback(VideoCallback callback) {
    mVideoCallback.store(callback);
}

int PanelMode::msgHandler(int kind, int state) {
    bool* flag = flagFor(kind);
    if (flag == nullptr) {
        ALOGE("%s: unsupported type %d", __func__, kind);
        sUnknownKinds.fetch_add(1, std::memory_order_relaxed);
        return -EINVAL;
    }

    std::lock_guard<std::recursive_mutex> guard(arbiterLock());
    ++sReports[kind];
    *flag = state != 0;
    if (sViewVideoOn && sTextureVideoOn) {
        // The view path wins: the texture report is the one dropped.
        ALOGE("%s: both surfaceView and surfaceTexture video On", __func__);
        ++sConflicts;
        sTextureVideoOn = false;
    }

    bool videoOn = sViewVideoOn || (sTextureVideoOn && sSfSingleLayer);
    VideoCallback callback = mVideoCallback.load();
    if (videoOn != sVideoState && callback != nullptr) {
        // Updated before the callback runs, so that a report made from inside it compares
        // against the new state.
        sVideoState = videoOn;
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
    {
        std::lock_guard<std::recursive_mutex> guard(arbiterLock());
        status.viewVideoOn = sViewVideoOn;
        status.textureVideoOn = sTextureVideoOn;
        status.sfSingleLayer = sSfSingleLayer;
        for (int kind = 0; kind < kKindCount; ++kind) status.reports[kind] = sReports[kind];
        status.conflicts = sConflicts;
    }
    status.videoOn = status.viewVideoOn || (status.textureVideoOn && status.sfSingleLayer);
    status.unknownKinds = sUnknownKinds.load(std::memory_order_relaxed);
    status.failedNodeWrites = failedNodeWrites();
    if (mode != nullptr) {
        status.callbackRegistered = mode->mVideoCallback.load() != nullptr;
        android::Mutex::Autolock lock(mode->mLock);
        status.mode = mode->mMode;
        status.color = mode->mColor;
    }
    return status;
}

}  // namespace panelmode
