// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "LibraryThread.h"

#include <pthread.h>
#include <string.h>

#include <log/log.h>

namespace panelmode::client {

namespace {

// Heap-allocated by startLibraryThread() and owned by the new thread once pthread_create()
// succeeds.
struct ThreadStart {
    char name[16];
    void (*body)(void*);
    void* arg;
};

void* threadMain(void* start) {
    ThreadStart* const what = static_cast<ThreadStart*>(start);
    pthread_setname_np(pthread_self(), what->name);
    // Copied out first so that the block can be freed before body runs, however long that takes.
    void (*const body)(void*) = what->body;
    void* const arg = what->arg;
    delete what;
    body(arg);
    return nullptr;
}

}  // namespace

bool startLibraryThread(const char* name, void (*body)(void*), void* arg) {
    ThreadStart* start = new ThreadStart{{}, body, arg};
    // The {} zeroed all 16 bytes and at most 15 are copied, so the name stays terminated:
    // "panelmode:send" (14) fits whole.
    strncpy(start->name, name, sizeof(start->name) - 1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // threadMain() never ran, so the block is still owned here; after a success it may already
        // be freed.
        delete start;
        ALOGE("cannot start thread %s: %s", name, strerror(rc));
        return false;
    }
    return true;
}

}  // namespace panelmode::client
