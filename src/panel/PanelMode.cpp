// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include <panelmode/PanelMode.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <log/log.h>

#include "../service/PanelService.h"

#include "Arbiter.h"
#include "PanelNode.h"
#include "PanelTables.h"

namespace panelmode {

PanelMode* PanelMode::sPanelMode = nullptr;

namespace {

bool isParamId(paramId_t id) {
    return id >= 0 && static_cast<size_t>(id) < kParamCount;
}

// Closes a stream on every path out of a scope unless it was closed explicitly.
class StreamCloser {
public:
    explicit StreamCloser(FILE* file) : mFile(file) {}
    ~StreamCloser() {
        if (mFile != nullptr) fclose(mFile);
    }
    StreamCloser(const StreamCloser&) = delete;
    StreamCloser& operator=(const StreamCloser&) = delete;

    // Flushes and closes the stream; returns 0 or the errno of the failure.
    int close() {
        FILE* file = mFile;
        mFile = nullptr;
        return fclose(file) == 0 ? 0 : (errno != 0 ? errno : EIO);
    }

private:
    FILE* mFile;
};

}  // namespace

PanelMode::PanelMode() : mParams(sParamTable), mVideoCallback(nullptr) {
    for (size_t i = 0; i < kParamCount; ++i) {
        ParamNode& node = mParams[i];
        // A node that is missing or not writable is skipped silently.
        if (access(node.path, W_OK) != 0) continue;
        const char* what = nullptr;
        if (!isRegularNode(node.path, &what)) {
            if (what != nullptr) {
                ALOGW("%s: param %s not supported: %s is %s, not a regular file", __func__,
                      node.name, node.path, what);
            }
            continue;
        }
        node.supported = true;
        ALOGI("%s: param %s supported.", __func__, node.name);
    }
    ALOGI("%s: initialized successfully", __func__);
}

bool PanelMode::isParamSupported(paramId_t id) const {
    return isParamId(id) && mParams[id].supported;
}

int PanelMode::setParam(paramId_t id, const char* value) {
    if (!isParamId(id) || !mParams[id].supported) return 0;
    const ParamNode& node = mParams[id];

    // The node may have changed since the probe: it is checked again at every open.
    int err = 0;
    const char* what = nullptr;
    const int fd = openNodeForWrite(node.path, &err, &what);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            err = errno;
            close(fd);
        }
        if (what != nullptr) {
            ALOGE("%s: Refused %s: it is %s, not a regular file", __func__, node.path, what);
        } else {
            ALOGE("%s: Failed to open %s, err = %s", __func__, node.path, strerror(err));
        }
        Arbiter::instance().countFailedNodeWrite();
        return err;
    }
    StreamCloser stream(file);

    // The value is short and stays in the stream's buffer until the close flushes it, which is
    // when the driver accepts or refuses it: the outcome is known only after the close.
    size_t length = strlen(value);
    errno = 0;
    if (fwrite(value, 1, length, file) != length) err = errno != 0 ? errno : EIO;
    int closeErr = stream.close();
    if (err == 0) err = closeErr;

    if (err != 0) {
        ALOGE("%s: Failed to set %s to %s, err = %s", __func__, node.name, value, strerror(err));
        Arbiter::instance().countFailedNodeWrite();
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
    if (hbm == 0) mMode = mode;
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
    int err = setParam(PARAM_COLOR, entry.value);
    if (err == 0) mColor = color;
    return err;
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
