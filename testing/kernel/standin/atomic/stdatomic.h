// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// C11's <stdatomic.h> for C++ code that includes it (libcutils' atomic.h and trace.h do):
// libstdc++ 12 offers it only from C++23. The names come from C++'s <atomic>, which holds the
// same types and functions; bionic's libc++ does the same.

#ifdef __cplusplus
#include <atomic>

using std::atomic_bool;
using std::atomic_compare_exchange_strong_explicit;
using std::atomic_fetch_add_explicit;
using std::atomic_fetch_and_explicit;
using std::atomic_fetch_or_explicit;
using std::atomic_fetch_sub_explicit;
using std::atomic_int;
using std::atomic_int_least32_t;
using std::atomic_load_explicit;
using std::atomic_signal_fence;
using std::atomic_store_explicit;
using std::atomic_thread_fence;
using std::atomic_uintptr_t;
using std::memory_order_acq_rel;
using std::memory_order_acquire;
using std::memory_order_relaxed;
using std::memory_order_release;
using std::memory_order_seq_cst;
#else
#include_next <stdatomic.h>
#endif
