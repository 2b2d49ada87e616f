// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "servicemanager/ServiceDirectory.h"

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include <binder/HostServiceDirectory.h>
#include <log/log.h>

namespace android::binder_internal {

namespace {

// $XDG_RUNTIME_DIR, without trailing slashes, when it names a directory owned by this user;
// empty otherwise (unset, relative, missing, or another user's).
std::string privateRuntimeDirectory() {
    const char* value = getenv("XDG_RUNTIME_DIR");
    // A relative value would mean a different directory for each working directory, so it counts
    // as unset.
    if (value == nullptr || value[0] != '/') return {};
    // The loop below cuts "/run/user/1000/" to "/run/user/1000", so that the caller can append
    // "/binder". It stops at one character, which keeps "/" from becoming empty.
    std::string runtime = value;
    while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
    struct stat st;
    if (stat(runtime.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return {};
    }
    // The root directory also counts as no runtime directory, which sends the caller on to its
    // /tmp path.
    return runtime == "/" ? std::string() : runtime;
}

// The directory that holds the entry `path` (an absolute path).
std::string parentOf(const std::string& path) {
    // With its trailing slash left on, "/a/b/" would give "/a/b", the entry itself, instead of
    // "/a".
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    // For "/binder" the last slash is at 0 and the substring would be empty, hence the explicit
    // "/".
    const size_t slash = parent.rfind('/');
    return slash == 0 ? std::string("/") : parent.substr(0, slash);
}

// printf() into a string.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

}  // namespace

// Only computes the path: the directory may be missing or unsuitable until openServiceDirectory()
// has accepted it. The environment is read again on each call.
std::string serviceDirectoryPath(bool* isDefault) {
    const char* fromEnvironment = getenv("BINDER_SERVICE_DIR");
    // An empty value counts as unset, so the result is never empty and openServiceDirectory() can
    // read path[0].
    const bool chosen = fromEnvironment != nullptr && fromEnvironment[0] != '\0';
    if (isDefault != nullptr) *isDefault = !chosen;
    if (chosen) return fromEnvironment;
    const std::string runtime = privateRuntimeDirectory();
    if (!runtime.empty()) return runtime + "/binder";
    // The uid keeps users apart in the shared /tmp: uid 1000 gets "/tmp/binder-1000".
    return "/tmp/binder-" + std::to_string(geteuid());
}

status_t checkServiceDirectory(std::string* outPath, std::string* outReason) {
    bool isDefault = false;
    const std::string path = serviceDirectoryPath(&isDefault);
    if (path[0] != '/') {
        *outReason =
                formatted("refusing service directory '%s': not an absolute path", path.c_str());
        return PERMISSION_DENIED;
    }

    // The directory that holds it, as it is (links followed): where it could be replaced.
    const std::string parent = parentOf(path);
    struct stat parentStat;
    if (stat(parent.c_str(), &parentStat) == 0 && (parentStat.st_mode & S_IWOTH) != 0 &&
        (parentStat.st_mode & S_ISVTX) == 0) {
        *outReason = formatted(
                "refusing service directory '%s': its parent '%s' is writable by others without "
                "the sticky bit (mode %04o), so another user could replace it",
                path.c_str(), parent.c_str(), static_cast<unsigned>(parentStat.st_mode & 07777));
        return PERMISSION_DENIED;
    }

    if (mkdir(path.c_str(), 0700) == 0) {
        // The mode given to mkdir is reduced by the umask; make it exactly 0700.
        if (chmod(path.c_str(), 0700) != 0) {
            const int error = errno;
            *outReason = formatted("cannot set the mode of service directory '%s': %s",
                                   path.c_str(), strerror(error));
            return -error;
        }
    } else if (errno != EEXIST) {
        const int error = errno;
        *outReason = formatted("cannot create service directory '%s': %s", path.c_str(),
                               strerror(error));
        return -error;
    }

    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        *outReason = formatted("cannot examine service directory '%s': %s", path.c_str(),
                               strerror(error));
        return -error;
    }
    if (S_ISLNK(st.st_mode)) {
        *outReason =
                formatted("refusing service directory '%s': it is a symbolic link", path.c_str());
        return PERMISSION_DENIED;
    }
    if (!S_ISDIR(st.st_mode)) {
        *outReason = formatted("refusing service directory '%s': not a directory", path.c_str());
        return PERMISSION_DENIED;
    }
    if (st.st_uid != geteuid() && isDefault) {
        // Made by someone else before this user came: nothing of it can be trusted.
        *outReason = formatted(
                "refusing service directory '%s': owned by uid %u, not by uid %u; another user "
                "made the default directory: set BINDER_SERVICE_DIR to a directory of your own",
                path.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
        return PERMISSION_DENIED;
    }
    if (st.st_uid != geteuid()) {
        *outReason = formatted("refusing service directory '%s': owned by uid %u, not by uid %u",
                               path.c_str(), static_cast<unsigned>(st.st_uid),
                               static_cast<unsigned>(geteuid()));
        return PERMISSION_DENIED;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *outReason = formatted(
                "refusing service directory '%s': writable by group or others (mode %04o)",
                path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
        return PERMISSION_DENIED;
    }
    *outPath = path;
    return NO_ERROR;
}

status_t openServiceDirectory(std::string* outPath) {
    // A refusal is said once while it lasts: a caller that tries again and again (a client
    // waiting for a service) logs it once, and again only when the reason changes or the
    // directory was usable in between.
    static std::mutex sLock;
    static std::string sLastReason;  // guarded by sLock
    static unsigned sRepeats = 0;    // guarded by sLock
    std::string reason;
    const status_t status = checkServiceDirectory(outPath, &reason);
    std::lock_guard<std::mutex> guard(sLock);
    if (status == NO_ERROR) {
        if (!sLastReason.empty() && sRepeats > 0) {
            ALOGI("service directory '%s' is usable again, after %u more refusals",
                  outPath->c_str(), sRepeats);
        }
        sLastReason.clear();
        sRepeats = 0;
        return status;
    }
    if (reason == sLastReason) {
        ++sRepeats;
        return status;
    }
    ALOGE("%s", reason.c_str());
    sLastReason = reason;
    sRepeats = 0;
    return status;
}

bool makeSocketAddress(const std::string& path, sockaddr_un* outAddress, socklen_t* outLength) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte is the terminating NUL: where sun_path has 108 bytes, as on Linux, the
    // longest path is 107. On false the outputs are untouched.
    if (path.size() + 1 > sizeof(address.sun_path)) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    *outAddress = address;
    *outLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace android::binder_internal

namespace android::host_binder {

std::string serviceDirectory() {
    return binder_internal::serviceDirectoryPath();
}

status_t checkServiceDirectory(std::string* outReason) {
    std::string path;
    return binder_internal::checkServiceDirectory(&path, outReason);
}

}  // namespace android::host_binder
