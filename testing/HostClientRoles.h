// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <sys/types.h>

#include <string>

// What the "host" role of HostClientRoles.cpp says, for the suites that start it.

namespace panelmode::test {

// The host's line for one callback, with the option "senders": the value and the process whose
// report caused it. Without the option the line is "CALLBACK <value>".
inline std::string callbackLine(int value, pid_t from) {
    return "CALLBACK " + std::to_string(value) + " FROM " + std::to_string(from);
}

}  // namespace panelmode::test
