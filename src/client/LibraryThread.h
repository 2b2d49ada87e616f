// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace panelmode::client {

// Starts a detached thread named `name` (at most 15 characters are kept) that runs
// `body(arg)` and ends when it returns. False, with a log line, when it cannot be started.
bool startLibraryThread(const char* name, void (*body)(void*), void* arg);

}  // namespace panelmode::client
