// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "Backoff.h"

namespace panelmode::client {

int Backoff::nextMs() {
    const int pause = mNextMs;
    mNextMs = pause >= kLastMs / 2 ? kLastMs : pause * 2;
    return pause;
}

}  // namespace panelmode::client
