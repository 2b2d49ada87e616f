// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include <utils/String16.h>

namespace android::binder_internal {

// The longest service name accepted.
inline constexpr size_t kMaxServiceNameLength = 127;

// Why `name` cannot name a service, or null when it can: 1 to kMaxServiceNameLength ASCII
// letters, digits, '.', '_' and '-', not starting with '.'. Such a name is a single path
// component that can never leave the service directory ("..", "a/b" and "" are refused), and
// never collides with the layer's own temporary entries, which start with '.'. Pure.
const char* serviceNameProblem(std::string_view name);

inline bool isValidServiceName(std::string_view name) {
    return serviceNameProblem(name) == nullptr;
}

// The same check for a name as the API receives it. When the name is valid, *outName holds it
// (it is ASCII). Pure.
const char* serviceNameProblem(const String16& name, std::string* outName);

// `name` made safe to print in a log line (printableText()).
std::string printableServiceName(std::string_view name);
std::string printableServiceName(const String16& name);

}  // namespace android::binder_internal
