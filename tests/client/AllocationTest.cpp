// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// While connected, getting the service allocates nothing. Counted by replacing the global
// allocation functions of this program, on the counting thread only.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "PanelModeService.h"

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

thread_local bool tCounting = false;
std::atomic<size_t> gAllocations{0};

void* allocate(size_t size) {
    if (tCounting) ++gAllocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace panelmode {
namespace {

TEST(ConnectionAllocationTest, ConnectedGetterAllocatesNothing) {
    test::ScopedServiceDir serviceDir;
    auto host = test::ChildProcess::startRole("host");
    ASSERT_NE(nullptr, host);
    ASSERT_TRUE(host->waitForOutput("READY\n", std::chrono::seconds(20)));
    ASSERT_NE(nullptr, PanelModeService::getPanelModeService()) << "connects";

    tCounting = true;
    bool allFound = true;
    for (int i = 0; i < 1000; ++i) {
        android::sp<IPanelService> service = PanelModeService::getPanelModeService();
        allFound = allFound && service != nullptr;
    }
    tCounting = false;

    EXPECT_TRUE(allFound);
    EXPECT_EQ(0u, gAllocations.load());
}

TEST(ConnectionAllocationTest, CounterSeesAllocations) {
    tCounting = true;
    // A direct call: an optimizer may leave out the allocation of a new-expression whose
    // result is deleted again (clang does at -O1 and above), never a call of the function.
    void* p = ::operator new(sizeof(int));
    tCounting = false;
    ::operator delete(p);
    EXPECT_EQ(1u, gAllocations.load()) << "the replacement must be the one in use";
}

}  // namespace
}  // namespace panelmode
