// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

namespace panelmode::bench {

// Counts the heap allocations (malloc, calloc, realloc, and so operator new, which calls
// malloc) made on the calling thread while an object lives. The program replaces those three
// functions with ones that count and then call glibc's own; sanitizer builds, whose runtimes
// own them, count nothing (available() is false there).
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    uint64_t count() const;

    // True when allocations are counted in this build and a probe allocation was seen.
    static bool available();

private:
    uint64_t mStart;
    bool mWasCounting;
};

}  // namespace panelmode::bench
