// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "servicemanager/ServiceName.h"

#include <utility>

#include "api/PrintableText.h"

namespace android::binder_internal {

namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

const char* serviceNameProblem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > kMaxServiceNameLength) return "the name is longer than 127 characters";
    if (name.front() == '.') return "the name starts with '.'";
    for (char c : name) {
        if (!isNameCharacter(c)) {
            return "the name holds a character other than letters, digits, '.', '_' and '-'";
        }
    }
    return nullptr;
}

const char* serviceNameProblem(const String16& name, std::string* outName) {
    std::string ascii;
    ascii.reserve(name.size());
    const char16_t* units = name.string();
    for (size_t i = 0; i < name.size(); ++i) {
        // Any unit outside ASCII is a character the name may not hold; stand it in with one
        // that is refused for the same reason, keeping the length check meaningful.
        ascii.push_back(units[i] < 0x80 ? static_cast<char>(units[i]) : '\x80');
    }
    const char* problem = serviceNameProblem(ascii);
    if (problem == nullptr) *outName = std::move(ascii);
    return problem;
}

std::string printableServiceName(std::string_view name) {
    return printableText(name);
}

std::string printableServiceName(const String16& name) {
    return printableText(name);
}

}  // namespace android::binder_internal
