// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "runtime/DetachedThread.h"

#include <pthread.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include <log/log.h>

namespace android::binder_internal {

namespace {

// Passes a name and a body to a new detached pthread in one heap object: startDetachedThread()
// fills it, and threadMain() takes ownership, names the thread and runs the body.
struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* threadMain(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

}  // namespace

status_t startDetachedThread(const char* name, std::function<void()> body) {
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart());
    if (start == nullptr) {
        ALOGE("cannot start thread %s: out of memory", name);
        return NO_MEMORY;
    }
    // pthread_setname_np() refuses a name over 15 characters instead of shortening it, which would
    // leave the thread without its name.
    start->name = std::string(name).substr(0, 15);
    start->body = std::move(body);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, threadMain, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        ALOGE("cannot start thread %s: %s", name, strerror(rc));
        // pthread_create() returns its error number and does not set errno. `start` still owns the
        // object on this path and frees it.
        return -rc;
    }
    start.release();  // owned by the new thread
    return NO_ERROR;
}

}  // namespace android::binder_internal
