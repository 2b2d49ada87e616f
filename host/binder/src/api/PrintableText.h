// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include <utils/String16.h>

namespace android::binder_internal {

// The most characters of a peer's text that a log line shows.
inline constexpr size_t kMaxPrintedText = 160;

// Text that came from a peer (an interface token, a service name), made safe to put in a log
// line: every byte outside printable ASCII, and '\\', as \xNN, so that no newline, terminal
// escape or other control byte reaches the log; cut after kMaxPrintedText characters, with
// "..." to say so. Pure.
std::string printableText(std::string_view text);
// The same for UTF-16 text, taken as its UTF-8 bytes.
std::string printableText(const String16& text);

}  // namespace android::binder_internal
