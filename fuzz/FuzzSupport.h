// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// Helpers shared by the fuzz targets.

namespace panelmode::fuzz {

// Formats every log line as usual (so a bad format argument still shows up under the
// sanitizers) but writes none of them (the test support's log hook): refused input logs on every
// run, which would drown the fuzzer's own output and slow it down.
void discardLogLines();

// Points this process's binder service directory at a private one for the rest of the run,
// removed at exit: no other process ever finds what the fuzzer registers.
void usePrivateServiceDir();

// Reports a broken invariant and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] void invariantFailed(const char* file, int line, const char* condition);

}  // namespace panelmode::fuzz

#define FUZZ_CHECK(condition)                                                                 \
    do {                                                                                      \
        if (!(condition)) ::panelmode::fuzz::invariantFailed(__FILE__, __LINE__, #condition); \
    } while (false)
