// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "api/PrintableText.h"

#include <stdio.h>

#include <utils/String8.h>

namespace android::binder_internal {

// Builds the escaped text byte by byte; the UTF-16 overload converts to UTF-8 and comes through
// here.
std::string printableText(std::string_view text) {
    std::string result;
    for (char c : text) {
        // Checked before each byte, so an escape may overrun the limit: at 159 characters it makes
        // 163, and a further byte then adds only the dots.
        if (result.size() >= kMaxPrintedText) {
            result += "...";
            break;
        }
        // Unsigned, so that 0xe9 prints as \xe9 and not sign-extended.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            result.push_back(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            result += escaped;
        }
    }
    return result;
}

std::string printableText(const String16& text) {
    const String8 utf8(text);
    return printableText(std::string_view(utf8.string(), utf8.size()));
}

}  // namespace android::binder_internal
