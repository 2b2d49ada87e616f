# panelmode_add_test_program(<name> SOURCES <src>... [LIBS <lib>...] [RESOURCE_LOCK <lock>]
#                            [TIMEOUT <seconds>])
#
# One GoogleTest program; every test in it runs in a process of its own (the library's state is
# process-wide by design). Tests that share a resource outside the build, such as the compiled-in
# panel node directory, name it in RESOURCE_LOCK so that ctest never runs two of them at once.
include(GoogleTest)

function(panelmode_add_test_program name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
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
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
endfunction()
