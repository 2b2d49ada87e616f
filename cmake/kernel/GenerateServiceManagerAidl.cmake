# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# Compiles libbinder's AIDL interfaces (android/os/*.aidl) to C++ with Debian's aidl, then
# rewrites what Android 10's compiler writes differently from Android 14's, which libbinder's and
# servicemanager's sources expect: std::optional (not std::unique_ptr) for @nullable values, and
# the meta-interface macro of generated code (IMPLEMENT_META_INTERFACE is kept for hand-written
# interfaces on an allow list).
#   cmake -DAIDL=<aidl> -DAIDL_DIR=<dir holding android/os> -DOUT_DIR=<dir> -P <this file>
file(REMOVE_RECURSE "${OUT_DIR}")
file(GLOB _interfaces "${AIDL_DIR}/android/os/*.aidl")
foreach(_interface ${_interfaces})
    execute_process(COMMAND "${AIDL}" --lang=cpp "-I${AIDL_DIR}" "-h${OUT_DIR}/include"
                            "-o${OUT_DIR}/src" "${_interface}"
                    RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "aidl failed on ${_interface}")
    endif()
endforeach()
file(GLOB_RECURSE _generated "${OUT_DIR}/*.h" "${OUT_DIR}/*.cpp")
foreach(_file ${_generated})
    file(READ "${_file}" _text)
    string(REGEX REPLACE "::std::unique_ptr<(::std::string|::android::os::ConnectionInfo)>"
           "::std::optional<\\1>" _text "${_text}")
    string(REPLACE "IMPLEMENT_META_INTERFACE(" "DO_NOT_DIRECTLY_USE_ME_IMPLEMENT_META_INTERFACE("
           _text "${_text}")
    string(REPLACE "#pragma once\n" "#pragma once\n#include <optional>\n" _text "${_text}")
    file(WRITE "${_file}" "${_text}")
endforeach()
