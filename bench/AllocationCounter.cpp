// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Replaces malloc, calloc and realloc for the whole process (the executable's definitions take
// precedence over libc's for every library), counting calls made on a thread that asked for it
// and passing each on to glibc's implementation. free() stays glibc's: every block still comes
// from glibc's allocator. Built with -fno-builtin so that the compiler never turns these
// bodies into calls of themselves.

#include "AllocationCounter.h"

#include <stddef.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
        __has_feature(memory_sanitizer)
#define PANELMODE_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PANELMODE_BENCH_SANITIZED 1
#endif

namespace {

// Thread-local state of the executable: initial-exec TLS, usable from the first malloc.
__attribute__((tls_model("initial-exec"))) thread_local bool tCounting = false;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tAllocations = 0;

}  // namespace

#if !defined(PANELMODE_BENCH_SANITIZED)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size) {
    if (tCounting) ++tAllocations;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (tCounting) ++tAllocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    if (tCounting) ++tAllocations;
    return __libc_realloc(pointer, size);
}
}  // extern "C"

#endif

namespace panelmode::bench {

AllocationCount::AllocationCount() : mStart(tAllocations), mWasCounting(tCounting) {
    tCounting = true;
}

AllocationCount::~AllocationCount() {
    tCounting = mWasCounting;
}

uint64_t AllocationCount::count() const {
    return tAllocations - mStart;
}

bool AllocationCount::available() {
#if defined(PANELMODE_BENCH_SANITIZED)
    return false;
#else
    // The replacement must be the allocator in use: one new must show as one allocation.
    static const bool sSeen = [] {
        AllocationCount probe;
        int* volatile value = new int(1);
        const uint64_t seen = probe.count();
        delete value;
        return seen == 1;
    }();
    return sSeen;
#endif
}

}  // namespace panelmode::bench
