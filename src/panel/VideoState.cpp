#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelMode.h>

#include <errno.h>

#include <mutex>

#include <log/log.h>

namespace panelmode {

namespace {

// The arbiter's state is process-wide: it outlives every PanelMode object. All four flags are
// guarded by arbiterLock().
bool sViewVideoOn = false;
bool sTextureVideoOn = false;
bool sSfSingleLayer = false;
bool sVideoState = false;  // the state last passed to a callback

// Serialises reports from binder threads and from host threads, and is held while the callback
// runs so that callback values follow the order of the state changes. Re-entrant, so that the
// callback can report a video state itself. Never destroyed: binder threads may still deliver
// reports while the process exits.
std::recursive_mutex& arbiterLock() {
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
        return -EINVAL;
    }

    std::lock_guard<std::recursive_mutex> guard(arbiterLock());
    *flag = state != 0;
    if (sViewVideoOn && sTextureVideoOn) {
        // The view path wins: the texture report is the one dropped.
        ALOGE("%s: both surfaceView and surfaceTexture video On", __func__);
        sTextureVideoOn = false;
    }

    bool videoOn = sViewVideoOn || (sTextureVideoOn && sSfSingleLayer);
    VideoCallback callback = mVideoCallback.load();
    if (videoOn != sVideoState && callback != nullptr) {
        // Updated before the callback runs, so that a report made from inside it compares
        // against the new state.
        sVideoState = videoOn;
        ALOGD("%s: video state=%s", __func__, videoOn ? "ON" : "OFF");
        callback(videoOn ? 1 : 0);
    }
    return 0;
}

}  // namespace panelmode
