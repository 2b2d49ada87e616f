// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "PanelNode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panelmode {

namespace {

// Closes a descriptor on every path out of a scope unless it was released.
class NodeFd {
public:
    explicit NodeFd(int fd) : mFd(fd) {}
    ~NodeFd() {
        if (mFd >= 0) close(mFd);
    }
    NodeFd(const NodeFd&) = delete;
    NodeFd& operator=(const NodeFd&) = delete;

    int get() const { return mFd; }
    int release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// What a node that is not a regular file is, for log lines.
const char* describeType(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFDIR:
            return "a directory";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "not a file of a known type";
    }
}

int refusalErrno(mode_t mode) {
    return S_ISLNK(mode) ? ELOOP : ENXIO;
}

}  // namespace

bool isRegularNode(const char* path, const char** what) {
    *what = nullptr;
    NodeFd fd(open(path, O_PATH | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    *what = describeType(st.st_mode);
    return false;
}

int openNodeForWrite(const char* path, int* err, const char** what) {
    *what = nullptr;
    // No O_TRUNC: the node is truncated only once it is known to be a regular file.
    NodeFd fd(
            open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        *err = errno;
        // The kernel refuses a link (ELOOP), a socket and a FIFO without a reader (ENXIO) at
        // the open already; the type is looked up for the log line only, nothing is opened.
        struct stat st;
        if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            *what = describeType(st.st_mode);
            *err = refusalErrno(st.st_mode);
        }
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        *err = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // A FIFO with a reader, a device: open, but nothing is written to it.
        *what = describeType(st.st_mode);
        *err = refusalErrno(st.st_mode);
        return -1;
    }
    if (st.st_size > 0 && ftruncate(fd.get(), 0) != 0) {
        *err = errno;
        return -1;
    }
    return fd.release();
}

}  // namespace panelmode
