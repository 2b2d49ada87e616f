#include <gtest/gtest.h>

#include <cstdio>

#include "TestRoles.h"

// The test programs' main: either one of the roles that multi-process tests start, or the
// tests themselves.
int main(int argc, char** argv) {
    int exitCode = 0;
    if (panelmode::testing::runRoleFromCommandLine(argc, argv, &exitCode)) {
        fflush(stdout);
        fflush(stderr);
        return exitCode;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
