// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

namespace panelmode::test {

// The descriptors this process has open (the directory stream that counts them excluded), and
// its threads: the entries of /proc/self/fd and /proc/self/task. 0 when they cannot be read.
size_t countOpenFds();
size_t countThreads();
// Whether a thread of this process has the name `name` (its /proc/self/task/*/comm).
bool threadNamed(const char* name);

}  // namespace panelmode::test
