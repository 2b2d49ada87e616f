# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# The platform's libbinder with its kernel half (BINDER_WITH_KERNEL_IPC: ProcessState,
# IPCThreadState, defaultServiceManager() over /dev/binder) and the platform's servicemanager,
# built for Linux from the tree that PANELMODE_PLATFORM_SOURCE names, for the kernel suite that
# runs in a qemu guest on the kernel's binder driver (tests/kernel, testing/kernel).
#
# The tree is never changed: the two source folders are copied into the build tree and the
# patches of patches/platform/ applied to the copy (see each patch for its reason):
#   0001  IPCThreadState makes the driver's ioctls only under __ANDROID__; here under Linux too.
#   0002  Debian's aidl (Android 10) takes no constant expressions in IServiceManager.aidl.
# The AIDL interfaces of libbinder (android/os/*.aidl) are compiled with Debian's aidl, whose
# C++ writes std::unique_ptr where Android 14 writes std::optional for @nullable, and
# IMPLEMENT_META_INTERFACE, which Android 14 keeps for hand-written interfaces: both are
# rewritten in the generated files (cmake/kernel/GenerateServiceManagerAidl.cmake).
#
# Defines (all static, warnings off: a dependency, not ours):
#   panelmode_kernel_log       Debian's liblog (what the suite's processes log through)
#   panelmode_kernel_treelog   the tree's liblog, for servicemanager (libbase's logging needs
#                              the newer liblog API that Debian's Android 10 liblog lacks)
#   panelmode_kernel_base      the parts of the tree's libbase that libbinder uses
#   panelmode_kernel_utils     libutils: its binder part, threads, looper, clocks
#   panelmode_kernel_binder    libbinder with the kernel half
#   panelmode_servicemanager   the platform's servicemanager (as vndservicemanager builds it:
#                              no VINTF), run with /dev/binder as its driver

if(NOT PANELMODE_PLATFORM_SOURCE OR NOT PANELMODE_KERNEL_SUITE)
    return()
endif()

# Where the guest's processes find the panel's nodes (the guest's init makes them).
set(PANELMODE_KERNEL_SYSFS_DIR "/tmp/panel-sysfs")

set(_kernel_tree "${PANELMODE_PLATFORM_SOURCE}")
foreach(_required
        "${_kernel_tree}/frameworks/native/libs/binder/IPCThreadState.cpp"
        "${_kernel_tree}/frameworks/native/cmds/servicemanager/ServiceManager.cpp"
        "${_kernel_tree}/system/libbase/logging.cpp"
        "${_kernel_tree}/system/logging/liblog/logger_write.cpp"
        "${_kernel_tree}/system/core/libcutils/multiuser.cpp")
    if(NOT EXISTS "${_required}")
        message(FATAL_ERROR "PANELMODE_PLATFORM_SOURCE=${_kernel_tree} lacks ${_required}, "
                            "which the kernel suite needs (PANELMODE_KERNEL=OFF leaves it "
                            "out)")
    endif()
endforeach()
find_program(PANELMODE_AIDL aidl REQUIRED)
find_program(PANELMODE_PATCH patch REQUIRED)
if(NOT EXISTS "/usr/include/linux/android/binder.h")
    message(FATAL_ERROR "the kernel suite needs the kernel's uapi linux/android/binder.h "
                        "(Debian's linux-libc-dev)")
endif()

# The patched copy: made again when the tree or a patch changes.
set(_kernel_copy "${CMAKE_BINARY_DIR}/kernel-binder/src")
file(GLOB _kernel_patches "${PROJECT_SOURCE_DIR}/patches/platform/*.patch")
list(SORT _kernel_patches)
# The tree's path and the times of the copied folders (and of scripts/platform-source's mark of
# an unpacked archive), so that a tree unpacked again is copied again.
set(_kernel_stamp_text "${_kernel_tree}")
foreach(_dir frameworks/native/libs/binder frameworks/native/cmds/servicemanager .unpacked)
    file(TIMESTAMP "${_kernel_tree}/${_dir}" _time "%s")
    string(APPEND _kernel_stamp_text "\n${_dir} ${_time}")
endforeach()
foreach(_patch ${_kernel_patches})
    file(SHA256 "${_patch}" _hash)
    string(APPEND _kernel_stamp_text "\n${_patch} ${_hash}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kernel_patches})
set(_kernel_stamp "${CMAKE_BINARY_DIR}/kernel-binder/copy.stamp")
set(_kernel_old_stamp "")
if(EXISTS "${_kernel_stamp}")
    file(READ "${_kernel_stamp}" _kernel_old_stamp)
endif()
if(NOT _kernel_old_stamp STREQUAL _kernel_stamp_text)
    message(STATUS "Kernel libbinder: copying and patching the platform's sources")
    file(REMOVE_RECURSE "${_kernel_copy}")
    foreach(_dir frameworks/native/libs/binder frameworks/native/cmds/servicemanager)
        get_filename_component(_parent "${_kernel_copy}/${_dir}" DIRECTORY)
        file(MAKE_DIRECTORY "${_parent}")
        file(COPY "${_kernel_tree}/${_dir}" DESTINATION "${_parent}")
    endforeach()
    foreach(_patch ${_kernel_patches})
        execute_process(COMMAND "${PANELMODE_PATCH}" -p1 --quiet -i "${_patch}"
                        WORKING_DIRECTORY "${_kernel_copy}" RESULT_VARIABLE _result)
        if(NOT _result EQUAL 0)
            message(FATAL_ERROR "${_patch} does not apply to ${_kernel_tree}")
        endif()
    endforeach()
    # libbinder's AIDL interfaces, compiled once per copy.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DAIDL=${PANELMODE_AIDL}
                -DAIDL_DIR=${_kernel_copy}/frameworks/native/libs/binder/aidl
                -DOUT_DIR=${CMAKE_BINARY_DIR}/kernel-binder/aidl
                -P "${PROJECT_SOURCE_DIR}/cmake/kernel/GenerateServiceManagerAidl.cmake"
        RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "libbinder's AIDL interfaces did not compile")
    endif()
    file(WRITE "${_kernel_stamp}" "${_kernel_stamp_text}")
endif()

set(_kb "${_kernel_copy}/frameworks/native/libs/binder")
set(_ksm "${_kernel_copy}/frameworks/native/cmds/servicemanager")
set(_kaidl "${CMAKE_BINARY_DIR}/kernel-binder/aidl")
set(_kutils "${_kernel_tree}/system/core/libutils")
set(_kcutils "${_kernel_tree}/system/core/libcutils")
set(_kbase "${_kernel_tree}/system/libbase")
set(_klog "${_kernel_tree}/system/logging/liblog")
# Warnings off and optimised, as for the platform's RPC build (cmake/PlatformBinder.cmake).
# libcutils includes <stdatomic.h> from C++, which libstdc++ 12 does not provide: C++'s
# <atomic> serves instead. Debian's uapi binder.h lacks the scheduling bits of Android's
# kernels (which mainline ignores): they are given their Android values.
set(_kernel_options -w -O2 -DNDEBUG)
set(_kernel_definitions
    ANDROID_BASE_UNIQUE_FD_DISABLE_IMPLICIT_CONVERSION
    ANDROID_UTILS_REF_BASE_DISABLE_IMPLICIT_CONSTRUCTION
    ANDROID_UTILS_CALLSTACK_ENABLED=0
    FLAT_BINDER_FLAG_SCHED_POLICY_SHIFT=9
    FLAT_BINDER_FLAG_SCHED_POLICY_MASK=0x600
    FLAT_BINDER_FLAG_INHERIT_RT=0x800)

# Debian's liblog, its headers alone (the directory cmake/PlatformBinder.cmake makes).
add_library(panelmode_kernel_log INTERFACE)
target_link_libraries(panelmode_kernel_log INTERFACE panelmode_platform_log)

# The tree's liblog, for servicemanager alone: its host sources write to standard error.
add_library(panelmode_kernel_treelog STATIC
    "${_klog}/log_event_list.cpp"
    "${_klog}/log_event_write.cpp"
    "${_klog}/logger_name.cpp"
    "${_klog}/logger_read.cpp"
    "${_klog}/logger_write.cpp"
    "${_klog}/logprint.cpp"
    "${_klog}/properties.cpp")
target_include_directories(panelmode_kernel_treelog SYSTEM PUBLIC "${_klog}/include")
target_include_directories(panelmode_kernel_treelog SYSTEM PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/testing/kernel/standin/atomic>"
    "${_kcutils}/include" "${_kbase}/include")
target_compile_definitions(panelmode_kernel_treelog PRIVATE LIBLOG_LOG_TAG=1006
                           SNET_EVENT_LOG_TAG=1397638484)
target_compile_options(panelmode_kernel_treelog PRIVATE ${_kernel_options})
target_link_libraries(panelmode_kernel_treelog PUBLIC Threads::Threads)

# libbase: what libbinder's kernel half and servicemanager call (its ReadFully()/WriteFully()
# from a stand-in: libbase's file.cpp logs). Its logging goes to servicemanager alone, with the tree's liblog: the suite's programs keep Debian's
# liblog, whose logger hook the test support installs.
add_library(panelmode_kernel_base STATIC
    "${_kbase}/parsebool.cpp"
    "${_kbase}/posix_strerror_r.cpp"
    "${_kbase}/properties.cpp"
    "${_kbase}/stringprintf.cpp"
    "${_kbase}/strings.cpp"
    "${_kbase}/threads.cpp"
    "${PROJECT_SOURCE_DIR}/testing/kernel/standin/DescriptorIo.cpp")
target_include_directories(panelmode_kernel_base SYSTEM PUBLIC "${_kbase}/include")
target_compile_options(panelmode_kernel_base PRIVATE ${_kernel_options})
# The XSI strerror_r() that this file wraps: g++ defines _GNU_SOURCE, which selects glibc's,
# and strict C++17 leaves POSIX out.
set_source_files_properties("${_kbase}/posix_strerror_r.cpp" PROPERTIES
    COMPILE_OPTIONS "-U_GNU_SOURCE;-D_POSIX_C_SOURCE=200809L")
target_include_directories(panelmode_kernel_base SYSTEM PRIVATE "${_klog}/include")

# libutils: the binder part (RefBase, String16, ...) and what ProcessState's thread pool and
# servicemanager's looper use.
add_library(panelmode_kernel_utils STATIC
    "${_kutils}/binder/Errors.cpp"
    "${_kutils}/binder/RefBase.cpp"
    "${_kutils}/binder/SharedBuffer.cpp"
    "${_kutils}/binder/String16.cpp"
    "${_kutils}/binder/String8.cpp"
    "${_kutils}/binder/StrongPointer.cpp"
    "${_kutils}/binder/Unicode.cpp"
    "${_kutils}/binder/VectorImpl.cpp"
    "${_kutils}/Looper.cpp"
    "${_kutils}/SystemClock.cpp"
    "${_kutils}/Threads.cpp"
    "${_kutils}/Timers.cpp"
    "${_kutils}/misc.cpp"
    "${_kcutils}/multiuser.cpp")
target_include_directories(panelmode_kernel_utils SYSTEM PUBLIC
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/testing/kernel/standin/atomic>"
    "${_kutils}/include"
    "${_kutils}/binder/include"
    "${_kcutils}/include"
    "${_kernel_tree}/system/core/libprocessgroup/include"
    "${_kernel_tree}/system/core/libsystem/include")
target_compile_definitions(panelmode_kernel_utils PRIVATE ${_kernel_definitions})
target_compile_options(panelmode_kernel_utils PRIVATE ${_kernel_options})
target_compile_features(panelmode_kernel_utils PUBLIC cxx_std_17)
target_link_libraries(panelmode_kernel_utils PUBLIC panelmode_kernel_base panelmode_kernel_log
                      Threads::Threads)

# libbinder (its Android.bp's libbinder: libbinder_common_defaults, the kernel defaults and the
# device interfaces), with the non-Android OS layer of the RPC build.
set(_kernel_binder_sources
    Binder.cpp BpBinder.cpp Debug.cpp FdTrigger.cpp IInterface.cpp IResultReceiver.cpp
    Parcel.cpp ParcelFileDescriptor.cpp RecordedTransaction.cpp RpcSession.cpp RpcServer.cpp
    RpcState.cpp RpcTransportRaw.cpp Stability.cpp Status.cpp TextOutput.cpp Utils.cpp file.cpp
    OS_non_android_linux.cpp OS_unix_base.cpp
    BufferedTextOutput.cpp IPCThreadState.cpp IServiceManager.cpp ProcessState.cpp Static.cpp
    IPermissionController.cpp PermissionCache.cpp PermissionController.cpp)
list(TRANSFORM _kernel_binder_sources PREPEND "${_kb}/")
file(GLOB _kernel_aidl_sources "${_kaidl}/src/android/os/*.cpp")
add_library(panelmode_kernel_binder STATIC ${_kernel_binder_sources} ${_kernel_aidl_sources}
            "${PROJECT_SOURCE_DIR}/testing/kernel/standin/NoDeviceServiceManager.cpp")
target_include_directories(panelmode_kernel_binder SYSTEM PUBLIC
    "${_kb}/include" "${_kaidl}/include")
target_include_directories(panelmode_kernel_binder PRIVATE "${_kb}")
target_compile_definitions(panelmode_kernel_binder
    PUBLIC BINDER_WITH_KERNEL_IPC
    PRIVATE ${_kernel_definitions} BINDER_ENABLE_LIBLOG_ASSERT BINDER_DISABLE_NATIVE_HANDLE
            BINDER_DISABLE_BLOB)
target_compile_options(panelmode_kernel_binder PRIVATE ${_kernel_options})
set_source_files_properties("${_kb}/OS_non_android_linux.cpp" PROPERTIES
    COMPILE_DEFINITIONS "__android_log_print=panelmode_kernel_stub_log_print")
# IServiceManager.cpp uses std::condition_variable without including it (libc++ brings it in
# through <mutex>; libstdc++ does not).
set_source_files_properties("${_kb}/IServiceManager.cpp" PROPERTIES
    COMPILE_OPTIONS "-includecondition_variable")
target_link_libraries(panelmode_kernel_binder PUBLIC panelmode_kernel_utils)

# servicemanager, as vndservicemanager builds it (VENDORSERVICEMANAGER: no VINTF manifest to
# consult, no property to set), with the tree's liblog, and SELinux's freecon() from a
# stand-in: off Android, Access asks SELinux nothing else.
add_executable(panelmode_servicemanager
    "${_ksm}/Access.cpp"
    "${_ksm}/ServiceManager.cpp"
    "${_ksm}/main.cpp"
    "${_kbase}/logging.cpp"
    "${PROJECT_SOURCE_DIR}/testing/kernel/standin/Freecon.cpp")
set_target_properties(panelmode_servicemanager PROPERTIES OUTPUT_NAME servicemanager
                      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/kernel")
target_include_directories(panelmode_servicemanager SYSTEM PRIVATE
    "${PROJECT_SOURCE_DIR}/testing/kernel/standin/include")
target_compile_definitions(panelmode_servicemanager PRIVATE ${_kernel_definitions}
                           VENDORSERVICEMANAGER=1)
target_compile_options(panelmode_servicemanager PRIVATE ${_kernel_options})
target_link_libraries(panelmode_servicemanager PRIVATE panelmode_kernel_treelog
                      panelmode_kernel_binder)
