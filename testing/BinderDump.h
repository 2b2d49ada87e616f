// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <binder/IBinder.h>

namespace panelmode::test {

// What a binder's dump() wrote into a pipe, and what it returned.
struct BinderDump {
    bool piped = false;  // whether there was a pipe to dump into
    android::status_t status = android::UNKNOWN_ERROR;
    std::string text;
};

// Calls `binder`'s dump() on the write end of a pipe of this process and reads everything it
// wrote; a pipe that cannot be made gives its -errno as the status and no text.
inline BinderDump dumpThroughPipe(android::IBinder* binder) {
    BinderDump dump;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        dump.status = -errno;
        return dump;
    }
    dump.piped = true;
    dump.status = binder->dump(fds[1], {});
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        dump.text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    return dump;
}

}  // namespace panelmode::test
