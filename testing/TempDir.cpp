// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "TempDir.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace panelmode::test {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // An entry that has already vanished counts as removed. Any other failure returns -1, which
    // stops the nftw() walk and becomes its result.
    return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

bool removeTree(const std::string& path) {
    struct stat st;
    // lstat() looks at a link itself, so a dangling symbolic link still counts as present and gets
    // removed.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // FTW_DEPTH visits the contents before their directory, which remove() can only delete once
    // empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    return nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool makeDirectories(const std::string& path) {
    // Each pass makes one longer prefix: "/a/b" gives "/a", then "/a/b" when no slash is left.
    // Searching from index 1 skips the leading slash of an absolute path.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string partial = path.substr(0, end);
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (end == std::string::npos) return true;
    }
}

TempDir::TempDir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp() replaces the X's in place, so it needs a writable, null-terminated copy; `pattern`
    // stays intact for the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        mPath = buffer.data();
    } else {
        fprintf(stderr, "cannot make a directory like %s: %s\n", pattern.c_str(), strerror(errno));
    }
}

TempDir::~TempDir() {
    if (!mPath.empty()) removeTree(mPath);
}

// mOwned is declared before mPath, so the directory exists by the time its path is copied.
ScopedServiceDir::ScopedServiceDir() : mOwned(std::in_place, "binder-svc"), mPath(mOwned->path()) {
    enter();
}

ScopedServiceDir::ScopedServiceDir(const std::string& dir) : mPath(dir) {
    enter();
}

void ScopedServiceDir::enter() {
    const char* previous = getenv("BINDER_SERVICE_DIR");
    if (previous != nullptr) {
        mHadPrevious = true;
        // Copied before the setenv() below, which may invalidate the pointer that getenv()
        // returned.
        mPrevious = previous;
    }
    setenv("BINDER_SERVICE_DIR", mPath.c_str(), 1);
}

// This body runs before the members are destroyed, so the variable stops naming an owned directory
// before that directory is removed.
ScopedServiceDir::~ScopedServiceDir() {
    if (mHadPrevious) {
        setenv("BINDER_SERVICE_DIR", mPrevious.c_str(), 1);
    } else {
        unsetenv("BINDER_SERVICE_DIR");
    }
}

}  // namespace panelmode::test
