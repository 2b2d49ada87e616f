// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The lock annotations (GUARDED_BY, REQUIRES, EXCLUDES, ...) that clang checks with
// -Wthread-safety: libbase's, as the platform's native code uses them.
#include <android-base/thread_annotations.h>

// Older libbase releases (Debian's among them) attach the attributes for every compiler, and gcc,
// which knows none of them, warns at each use. Only clang checks them: elsewhere they are
// nothing, as libutils' Mutex.h has them.
#if !defined(__clang__)
#undef THREAD_ANNOTATION_ATTRIBUTE__
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif
