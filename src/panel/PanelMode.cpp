#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelMode.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <log/log.h>

#include <panelmode/PanelService.h>

#include "PanelTables.h"

namespace panelmode {

PanelMode* PanelMode::sPanelMode = nullptr;

namespace {

bool isParamId(paramId_t id) {
    return id >= 0 && static_cast<size_t>(id) < kParamCount;
}

// Closes a descriptor on every path out of a scope unless it was closed explicitly.
class FdCloser {
public:
    explicit FdCloser(int fd) : mFd(fd) {}
    ~FdCloser() {
        if (mFd >= 0) ::close(mFd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

    // Closes the descriptor; returns 0 or the errno of the failure. An interrupted close has
    // released the descriptor all the same (Linux), so it is not retried.
    int close() {
        const int fd = mFd;
        mFd = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int mFd;
};

// Writes all `length` bytes; returns 0 or the errno of the failure.
int writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

}  // namespace

PanelMode::PanelMode() : mParams(sParamTable), mVideoCallback(nullptr) {
    for (size_t i = 0; i < kParamCount; ++i) {
        if (access(mParams[i].path, W_OK) == 0) {
            mParams[i].supported = true;
            ALOGI("%s: param %s supported.", __func__, mParams[i].name);
        }
    }
    ALOGI("%s: initialized successfully", __func__);
}

bool PanelMode::isParamSupported(paramId_t id) const {
    return isParamId(id) && mParams[id].supported;
}

int PanelMode::setParam(paramId_t id, const char* value) {
    if (!isParamId(id) || !mParams[id].supported) return 0;
    const ParamNode& node = mParams[id];

    // Opened as fopen(path, "we") would (the same flags and mode), without a stream: the value
    // goes to the node in one write, where the driver accepts or refuses it, and stdio's buffer
    // allocation and size probe are saved.
    int fd;
    do {
        fd = open(node.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        ALOGE("%s: Failed to open %s, err = %s", __func__, node.path, strerror(err));
        return err;
    }
    FdCloser closer(fd);
    int err = writeAll(fd, value, strlen(value));
    const int closeErr = closer.close();
    if (err == 0) err = closeErr;

    if (err != 0) {
        ALOGE("%s: Failed to set %s to %s, err = %s", __func__, node.name, value, strerror(err));
        return err;
    }
    ALOGI("%s: %s = %s", __func__, node.name, value);
    return 0;
}

int PanelMode::setMode(panel_mode_type mode) {
    android::Mutex::Autolock lock(mLock);
    if (mode < 0 || static_cast<size_t>(mode) >= kModeCount) {
        ALOGE("%s: mode %d not supported.", __func__, static_cast<int>(mode));
        return -EINVAL;
    }
    const ModeEntry& entry = sModeTable[mode];
    ALOGI("%s: panel mode = %s", __func__, entry.name);
    int hbm = setParam(PARAM_HBM, entry.hbm);
    int cabc = setParam(PARAM_CABC, entry.cabc);
    int acl = setParam(PARAM_ACL, entry.acl);
    // The error of the last write that failed, in write order.
    if (acl != 0) return acl;
    if (cabc != 0) return cabc;
    return hbm;
}

int PanelMode::setColor(panel_color_type color) {
    android::Mutex::Autolock lock(mLock);
    if (color < 0 || static_cast<size_t>(color) >= kColorCount) {
        ALOGE("%s: color profile %d not supported.", __func__, static_cast<int>(color));
        return -EINVAL;
    }
    const ColorEntry& entry = sColorTable[color];
    ALOGI("%s: color profile = %s", __func__, entry.name);
    return setParam(PARAM_COLOR, entry.value);
}

PanelMode* PanelMode::getInstance() {
    if (sPanelMode != nullptr) return sPanelMode;
    // Published before the service comes up, so that the first report finds it.
    sPanelMode = new PanelMode();
    PanelService::getInstance(sPanelMode);
    return sPanelMode;
}

void PanelMode::freeInstance() {
    if (sPanelMode == nullptr) return;
    // Whatever nodes were found: once this returns, no report reaches the object and none is
    // still running inside it.
    PanelService::freeInstance();
    delete sPanelMode;
    sPanelMode = nullptr;
}

}  // namespace panelmode
