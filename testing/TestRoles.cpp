// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "TestRoles.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace panelmode::test {

namespace {

std::map<std::string, RoleFunction>& roles() {
    // Built on first use, because registrars in other source files run during static
    // initialization in no fixed order. It is never deleted, so it outlives every static object.
    static auto* table = new std::map<std::string, RoleFunction>();
    return *table;
}

}  // namespace

RoleRegistrar::RoleRegistrar(const char* name, RoleFunction function) {
    roles()[name] = function;
}

bool runRoleFromCommandLine(int argc, char** argv, int* exitCode) {
    if (argc < 3 || strcmp(argv[1], "--role") != 0) return false;
    auto it = roles().find(argv[2]);
    if (it == roles().end()) {
        fprintf(stderr, "unknown role '%s'\n", argv[2]);
        *exitCode = 64;
        // Still true, so that the caller exits with the error code instead of running the tests.
        return true;
    }
    // For "prog --role host a b", argc is 5 and `args` becomes {"a", "b"}.
    std::vector<std::string> args(argv + 3, argv + argc);
    *exitCode = it->second(args);
    return true;
}

}  // namespace panelmode::test
