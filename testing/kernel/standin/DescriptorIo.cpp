// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "KernelStandIn"

// libbase's ReadFully() and WriteFully(), which libbinder calls (RecordedTransaction,
// OS_unix_base). libbase's file.cpp, which has them, also logs through libbase's logging, which
// needs a newer liblog than the Debian one the suite's programs log through; these two need
// nothing but read() and write(), with the same contract: all of the bytes, or false with errno.

#include <android-base/file.h>
#include <errno.h>
#include <unistd.h>

namespace android::base {

bool ReadFully(borrowed_fd fd, void* data, size_t byteCount) {
    auto* p = static_cast<uint8_t*>(data);
    while (byteCount > 0) {
        const ssize_t got = TEMP_FAILURE_RETRY(read(fd.get(), p, byteCount));
        if (got <= 0) return false;
        p += got;
        byteCount -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteFully(borrowed_fd fd, const void* data, size_t byteCount) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (byteCount > 0) {
        const ssize_t wrote = TEMP_FAILURE_RETRY(write(fd.get(), p, byteCount));
        if (wrote == -1) return false;
        p += wrote;
        byteCount -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace android::base
