/*
 * Makes a temporary directory and sets an environment variable, each undone by its object's
 * destructor.
 */
#include "ServiceDir.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace panelmode::bench {

namespace {

// Returning 0 lets the walk go on past an entry that cannot be removed.
int removeEntry(const char* path, const struct stat* /*st*/, int /*type*/, struct FTW* /*ftw*/) {
    ::remove(path);
    return 0;
}

}  // namespace

PrivateDir::PrivateDir(const char* prefix) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp() replaces the X characters in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) != nullptr) {
        mPath = pattern;
    } else {
        fprintf(stderr, "cannot make a directory like %s: %s\n", pattern.c_str(), strerror(errno));
    }
}

PrivateDir::~PrivateDir() {
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
    // FTW_PHYS keeps the walk from following symbolic links.
    if (!mPath.empty()) nftw(mPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ScopedServiceDir::ScopedServiceDir(const std::string& dir) {
    if (const char* previous = getenv("BINDER_SERVICE_DIR")) {
        mHadPrevious = true;
        mPrevious = previous;
    }
    setenv("BINDER_SERVICE_DIR", dir.c_str(), 1);
}

ScopedServiceDir::~ScopedServiceDir() {
    if (mHadPrevious) {
        setenv("BINDER_SERVICE_DIR", mPrevious.c_str(), 1);
    } else {
        unsetenv("BINDER_SERVICE_DIR");
    }
}

}  // namespace panelmode::bench
