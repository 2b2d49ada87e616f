# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# Cross build for 64-bit ARM Linux with Debian's cross toolchain (g++-aarch64-linux-gnu),
# against the arm64 packages of Debian's multiarch archive (android-liblog-dev:arm64,
# android-libutils-dev:arm64, libgtest-dev:arm64, libgmock-dev:arm64); scripts/bootstrap
# --arm64 installs all of it. Programs built here run under qemu-user: CMAKE_CROSSCOMPILING_
# EMULATOR makes gtest_discover_tests and ctest start every test program through it.
#
# Debian's layout: the cross compiler's own libc and libstdc++ live in /usr/aarch64-linux-gnu,
# the multiarch libraries in /usr/lib/aarch64-linux-gnu (liblog/libutils in android/ beneath
# it), and headers that are the same on every architecture in /usr/include. The cross gcc
# searches all of these by itself, so no --sysroot (which would hide the multiarch
# directories); CMAKE_LIBRARY_ARCHITECTURE makes find_library, find_package and
# AndroidHostLibs.cmake look in the aarch64-linux-gnu directories.
#
# Cache variable:
#   PANELMODE_AARCH64_EXTRA_LIBDIRS  directories of arm64 libraries that are not installed on
#       this machine. The arm64 preset names build/arm64-deps/usr/lib/p7zip, where
#       scripts/bootstrap --arm64 unpacks p7zip's arm64 7z.so: Debian's arm64 libbacktrace
#       (under libutils) needs it, and the installed 7z.so is the x86-64 one. The linker
#       (-rpath-link) and the emulated loader (LD_LIBRARY_PATH) search these directories.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(PANELMODE_AARCH64_SYSROOT /usr/aarch64-linux-gnu)

# Programs (the emulator, code generators) are host programs; libraries, headers and package
# configurations come from the cross root first, then from the multiarch directories.
set(CMAKE_FIND_ROOT_PATH "${PANELMODE_AARCH64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# try_compile() reads this file again in a project of its own: hand the setting down.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PANELMODE_AARCH64_EXTRA_LIBDIRS)

# CMake reads this file more than once: set, never append.
set(_panelmode_rpath_link "")
foreach(dir IN LISTS PANELMODE_AARCH64_EXTRA_LIBDIRS)
    string(APPEND _panelmode_rpath_link " -Wl,-rpath-link,${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_panelmode_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_panelmode_rpath_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_panelmode_rpath_link}")
unset(_panelmode_rpath_link)
string(REPLACE ";" ":" _panelmode_guest_libpath "${PANELMODE_AARCH64_EXTRA_LIBDIRS}")

# qemu-user-static first: being static, it is also the interpreter that binfmt_misc can use
# with the F flag (scripts/bootstrap --arm64 registers it where the kernel allows).
find_program(PANELMODE_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64
             DOC "qemu-user emulator for aarch64 programs")
if(NOT PANELMODE_QEMU_AARCH64)
    message(FATAL_ERROR
        "qemu-aarch64 not found; install qemu-user-static (scripts/bootstrap --arm64 does)")
endif()

# The guest runs with the multiarch loader and libc (/lib/ld-linux-aarch64.so.1,
# /lib/aarch64-linux-gnu; libc6:arm64 comes with the arm64 -dev packages), which is also what
# the kernel's binfmt_misc hand-over uses for the helpers that tests start. No -L: with the
# cross root as prefix, the guest took the cross root's loader but still found the multiarch
# libc.so.6 first, and a loader and libc of different builds do not work together (the first
# pthread_create() spun forever walking the loader's stack cache).
if(NOT EXISTS /lib/ld-linux-aarch64.so.1)
    message(FATAL_ERROR
        "/lib/ld-linux-aarch64.so.1 not found; install libc6:arm64 (scripts/bootstrap --arm64 does)")
endif()
# -E settings go into the guest's environment, which its own children inherit: an aarch64
# helper that a test starts (through binfmt_misc, or through PANELMODE_TEST_EMULATOR) finds the
# same libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR "${PANELMODE_QEMU_AARCH64}")
if(_panelmode_guest_libpath)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E "LD_LIBRARY_PATH=${_panelmode_guest_libpath}")
endif()
unset(_panelmode_guest_libpath)
