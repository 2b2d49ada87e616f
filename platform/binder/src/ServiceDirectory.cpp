// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "ServiceDirectory.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <log/log.h>

namespace android::binder_internal {

std::string serviceDirectoryPath() {
    // Read on each call, so a change to the variable takes effect at the next lookup.
    const char* fromEnvironment = getenv("BINDER_SERVICE_DIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return "/tmp/binder-" + std::to_string(geteuid());
}

status_t openServiceDirectory(std::string* outPath) {
    const std::string path = serviceDirectoryPath();
    if (path[0] != '/') {
        ALOGE("refusing service directory '%s': not an absolute path", path.c_str());
        return PERMISSION_DENIED;
    }

    // Creating first and accepting EEXIST leaves no gap between a test for existence and the
    // creation. Only the last path component is made; a missing parent gives -ENOENT.
    if (mkdir(path.c_str(), 0700) == 0) {
        // The mode given to mkdir is reduced by the umask; make it exactly 0700.
        if (chmod(path.c_str(), 0700) != 0) {
            // Saved before logging, which may itself change errno.
            const int error = errno;
            ALOGE("cannot set the mode of service directory '%s': %s", path.c_str(),
                  strerror(error));
            return -error;
        }
    } else if (errno != EEXIST) {
        const int error = errno;
        ALOGE("cannot create service directory '%s': %s", path.c_str(), strerror(error));
        return -error;
    }

    struct stat st;
    // lstat() examines the name itself, where stat() would follow a link and hide it from the next
    // check. A directory just created goes through the same checks as one that already existed.
    if (lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        ALOGE("cannot examine service directory '%s': %s", path.c_str(), strerror(error));
        return -error;
    }
    if (S_ISLNK(st.st_mode)) {
        ALOGE("refusing service directory '%s': it is a symbolic link", path.c_str());
        return PERMISSION_DENIED;
    }
    if (!S_ISDIR(st.st_mode)) {
        ALOGE("refusing service directory '%s': not a directory", path.c_str());
        return PERMISSION_DENIED;
    }
    if (st.st_uid != geteuid()) {
        ALOGE("refusing service directory '%s': owned by uid %u, not by uid %u", path.c_str(),
              static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
        return PERMISSION_DENIED;
    }
    // Mode 0755 passes, as others may only read and search; 0775 and 01777 are refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ALOGE("refusing service directory '%s': writable by group or others (mode %04o)",
              path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
        return PERMISSION_DENIED;
    }
    *outPath = path;
    return NO_ERROR;
}

// The outputs are written only on success. The length covers the family field, the path and its
// terminator: on Linux an 18-character path gives 2 + 18 + 1 = 21.
bool makeSocketAddress(const std::string& path, sockaddr_un* outAddress, socklen_t* outLength) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator must fit too, so with Linux's 108-byte sun_path the longest path is 107
    // characters.
    if (path.size() + 1 > sizeof(address.sun_path)) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    *outAddress = address;
    *outLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace android::binder_internal
