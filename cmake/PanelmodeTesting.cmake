# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# panelmode_add_test_program(<name> SOURCES <src>... [LIBS <lib>...] [RESOURCE_LOCK <lock>]
#                            [TIMEOUT <seconds>] [SPAWNS_HELPERS])
#
# One GoogleTest program; every test in it runs in a process of its own (the library's state is
# process-wide by design). Tests that share a resource outside the build, such as the compiled-in
# panel node directory, name it in RESOURCE_LOCK so that ctest never runs two of them at once.
# A program whose tests start other processes (itself in a role, or a tool) says SPAWNS_HELPERS:
# its tests carry the label "spawns-helpers:<name>", so that a run where helper processes cannot
# start (an aarch64 build under qemu-user without binfmt_misc) leaves them out with
# `ctest -LE spawns-helpers` (a label regex) and names the programs (`ctest --print-labels`).
include(GoogleTest)

function(panelmode_add_test_program name)
    cmake_parse_arguments(ARG "SPAWNS_HELPERS" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE panelmode_test_main panelmode_test_support
                          GTest::gmock ${ARG_LIBS})
    panelmode_strict_warnings(${name})
    set(props "")
    if(ARG_RESOURCE_LOCK)
        list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    list(APPEND props TIMEOUT ${ARG_TIMEOUT})
    # The tests of a program not declared so are told with PANELMODE_SPAWNS_HELPERS=0, and the
    # test support refuses to start a helper there: a missing declaration fails on every host.
    if(ARG_SPAWNS_HELPERS)
        list(APPEND props LABELS spawns-helpers:${name} ENVIRONMENT PANELMODE_SPAWNS_HELPERS=1)
    else()
        list(APPEND props ENVIRONMENT PANELMODE_SPAWNS_HELPERS=0)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
endfunction()
