# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# The platform's own libbinder, built for this Linux box from a platform source tree, the way
# its Android.bp builds the host library libbinder_sdk: the RPC transport (RpcServer,
# RpcSession over unix sockets) with the kernel driver left out, BINDER_NO_LIBBASE, and the
# binder part of libutils (libutils_binder_sdk). Debian's liblog stands in for the tree's
# liblog_stub, so that the log lines reach the same logger as everywhere else.
#
# PANELMODE_PLATFORM_SOURCE names a directory that holds frameworks/native and system/core, as
# a platform checkout does. Unset, nothing here is built.
#
# Defines:
#   panelmode_platform_log      liblog: Debian's library with its log headers alone
#   panelmode_platform_utils    libutils_binder_sdk's sources (RefBase, String16, Vector, ...),
#                               with the tree's libutils and libcutils headers
#   panelmode_platform_binder   libbinder_sdk's sources, linking panelmode_platform_utils
# All static, in the build tree, compiled with warnings off: they are a dependency, not ours.

set(PANELMODE_PLATFORM_SOURCE "" CACHE PATH
    "A platform source tree (frameworks/native, system/core): also build its libbinder for the \
platform suite and the benchmarks' platform peer")

if(NOT PANELMODE_PLATFORM_SOURCE)
    return()
endif()

set(_platform_binder_dir "${PANELMODE_PLATFORM_SOURCE}/frameworks/native/libs/binder")
set(_platform_utils_dir "${PANELMODE_PLATFORM_SOURCE}/system/core/libutils")
set(_platform_cutils_include "${PANELMODE_PLATFORM_SOURCE}/system/core/libcutils/include")
foreach(_required
        "${_platform_binder_dir}/RpcSession.cpp"
        "${_platform_binder_dir}/include/binder/RpcServer.h"
        "${_platform_utils_dir}/binder/RefBase.cpp"
        "${_platform_cutils_include}/cutils/compiler.h")
    if(NOT EXISTS "${_required}")
        message(FATAL_ERROR "PANELMODE_PLATFORM_SOURCE=${PANELMODE_PLATFORM_SOURCE} is not a "
                            "platform source tree: ${_required} is missing")
    endif()
endforeach()
message(STATUS "Platform libbinder from ${PANELMODE_PLATFORM_SOURCE}")

# liblog's headers, alone in a directory of the build tree: Debian keeps its libutils headers
# beside them, and none of those may reach a build against the platform's libutils.
set(_platform_log_include "${CMAKE_BINARY_DIR}/platform-log/include")
file(MAKE_DIRECTORY "${_platform_log_include}/android")
file(CREATE_LINK "${ANDROID_HOST_INCLUDE_DIR}/log" "${_platform_log_include}/log" SYMBOLIC)
file(CREATE_LINK "${ANDROID_HOST_INCLUDE_DIR}/android/log.h"
     "${_platform_log_include}/android/log.h" SYMBOLIC)
add_library(panelmode_platform_log INTERFACE)
target_include_directories(panelmode_platform_log SYSTEM INTERFACE "${_platform_log_include}")
target_link_libraries(panelmode_platform_log INTERFACE "${ANDROID_LIBLOG}")
target_link_options(panelmode_platform_log INTERFACE "LINKER:-rpath,${ANDROID_HOST_LIB_DIR}")

# Warnings off, always optimised and with NDEBUG, as Soong builds every module: the tree's
# kernel-less build relies on the optimiser to drop the kernel driver's branches
# (`if (!kEnableKernelIpc)`) and with them references to the parts that libbinder_sdk leaves
# out (IPCThreadState, ProcessState); and without NDEBUG liblog's verbose lines are compiled in,
# some of which read a kernel handle that an RPC binder does not have (BpBinder::linkToDeath()).
set(_platform_compile_options -w -O2 -DNDEBUG)

# libutils_binder_sdk (system/core/libutils/binder/Android.bp).
add_library(panelmode_platform_utils STATIC
    "${_platform_utils_dir}/binder/Errors.cpp"
    "${_platform_utils_dir}/binder/RefBase.cpp"
    "${_platform_utils_dir}/binder/SharedBuffer.cpp"
    "${_platform_utils_dir}/binder/String16.cpp"
    "${_platform_utils_dir}/binder/String8.cpp"
    "${_platform_utils_dir}/binder/StrongPointer.cpp"
    "${_platform_utils_dir}/binder/Unicode.cpp"
    "${_platform_utils_dir}/binder/VectorImpl.cpp"
)
target_include_directories(panelmode_platform_utils SYSTEM PUBLIC
    "${_platform_utils_dir}/include"
    "${_platform_utils_dir}/binder/include"
    "${_platform_cutils_include}")
target_compile_definitions(panelmode_platform_utils PRIVATE
    ANDROID_UTILS_REF_BASE_DISABLE_IMPLICIT_CONSTRUCTION
    ANDROID_UTILS_CALLSTACK_ENABLED=0)
target_compile_options(panelmode_platform_utils PRIVATE ${_platform_compile_options})
target_compile_features(panelmode_platform_utils PUBLIC cxx_std_17)
target_link_libraries(panelmode_platform_utils PUBLIC panelmode_platform_log Threads::Threads)
set_target_properties(panelmode_platform_utils PROPERTIES POSITION_INDEPENDENT_CODE ON)

# libbinder_sdk (frameworks/native/libs/binder/Android.bp): libbinder_common_defaults' sources
# and the non-Android OS layer.
set(_platform_binder_sources
    Binder.cpp
    BpBinder.cpp
    Debug.cpp
    FdTrigger.cpp
    IInterface.cpp
    IResultReceiver.cpp
    Parcel.cpp
    ParcelFileDescriptor.cpp
    RecordedTransaction.cpp
    RpcSession.cpp
    RpcServer.cpp
    RpcState.cpp
    RpcTransportRaw.cpp
    Stability.cpp
    Status.cpp
    TextOutput.cpp
    Utils.cpp
    file.cpp
    OS_non_android_linux.cpp
    OS_unix_base.cpp
    # Not in libbinder_sdk: the client side of the platform's permission controller, which
    # checkPermission() asks (the platform suite serves one under "permission").
    IPermissionController.cpp
)
list(TRANSFORM _platform_binder_sources PREPEND "${_platform_binder_dir}/")
add_library(panelmode_platform_binder STATIC ${_platform_binder_sources})
target_include_directories(panelmode_platform_binder SYSTEM PUBLIC
    "${_platform_binder_dir}/include")
target_include_directories(panelmode_platform_binder PRIVATE "${_platform_binder_dir}")
# BINDER_NO_LIBBASE is public: the headers choose their descriptor holder by it.
target_compile_definitions(panelmode_platform_binder
    PUBLIC BINDER_NO_LIBBASE
    PRIVATE
        BINDER_ENABLE_LIBLOG_ASSERT
        BINDER_DISABLE_NATIVE_HANDLE
        BINDER_DISABLE_BLOB
        ANDROID_BASE_UNIQUE_FD_DISABLE_IMPLICIT_CONVERSION
        ANDROID_UTILS_REF_BASE_DISABLE_IMPLICIT_CONSTRUCTION)
target_compile_options(panelmode_platform_binder PRIVATE ${_platform_compile_options})
# The non-Android OS layer defines __android_log_print itself (to stderr), for the tree's
# liblog_stub; with the real liblog that definition would take every log line of the program
# away from liblog and its logger. It is renamed out of the way.
set_source_files_properties("${_platform_binder_dir}/OS_non_android_linux.cpp" PROPERTIES
    COMPILE_DEFINITIONS "__android_log_print=panelmode_platform_stub_log_print")
target_link_libraries(panelmode_platform_binder PUBLIC panelmode_platform_utils)
set_target_properties(panelmode_platform_binder PROPERTIES POSITION_INDEPENDENT_CODE ON)
