// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <string>
#include <vector>

// Multi-process tests start the test program itself again in a named role: the process runs
// the role's function instead of the tests and exits with its result. Define a role at file
// scope with
//
//     TEST_ROLE(host) {
//         ...
//         return 0;
//     }
//
// and start it with ChildProcess::startRole("host", {args...}). `args` holds the arguments
// that follow the role's name.

namespace panelmode::test {

using RoleFunction = int (*)(const std::vector<std::string>& args);

struct RoleRegistrar {
    RoleRegistrar(const char* name, RoleFunction function);
};

// Runs the role named on the command line ("--role NAME ARGS...") and returns true with its
// exit code in `exitCode`; false when the command line names no role.
bool runRoleFromCommandLine(int argc, char** argv, int* exitCode);

}  // namespace panelmode::test

#define TEST_ROLE(name)                                                                      \
    static int testRole_##name(const std::vector<std::string>& args);                        \
    static const ::panelmode::test::RoleRegistrar testRoleRegistrar_##name(#name,            \
                                                                           testRole_##name); \
    static int testRole_##name([[maybe_unused]] const std::vector<std::string>& args)
