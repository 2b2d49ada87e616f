# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# Imported targets for the real liblog and libutils that Debian packages for the host
# (android-liblog-dev, android-libutils-dev). Debian keeps their headers under
# /usr/include/android and the libraries under /usr/lib/<triplet>/android, off the default
# search paths, so consumers get the directories here and the libraries are found through a
# run path that the imported targets carry. Headers are attached as system headers, the way a device build treats platform headers.
#
# Defines: android::log, android::utils (links android::log), android::base (headers only).

if(TARGET android::utils)
    return()
endif()

set(ANDROID_HOST_INCLUDE_DIR "/usr/include/android"
    CACHE PATH "Directory holding the host liblog/libutils headers")
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(_android_default_libdir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android")
else()
    set(_android_default_libdir "/usr/lib/android")
endif()
set(ANDROID_HOST_LIB_DIR "${_android_default_libdir}"
    CACHE PATH "Directory holding the host liblog/libutils libraries")

find_library(ANDROID_LIBLOG NAMES log PATHS "${ANDROID_HOST_LIB_DIR}" NO_DEFAULT_PATH)
find_library(ANDROID_LIBUTILS NAMES utils PATHS "${ANDROID_HOST_LIB_DIR}" NO_DEFAULT_PATH)
if(NOT ANDROID_LIBLOG OR NOT ANDROID_LIBUTILS OR NOT EXISTS "${ANDROID_HOST_INCLUDE_DIR}/utils/RefBase.h")
    message(FATAL_ERROR
        "liblog/libutils not found under ${ANDROID_HOST_LIB_DIR} and ${ANDROID_HOST_INCLUDE_DIR}; "
        "install android-liblog-dev and android-libutils-dev (scripts/bootstrap does)")
endif()

add_library(android::log SHARED IMPORTED)
set_target_properties(android::log PROPERTIES
    IMPORTED_LOCATION "${ANDROID_LIBLOG}"
    INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_HOST_INCLUDE_DIR}")

add_library(android::utils SHARED IMPORTED)
set_target_properties(android::utils PROPERTIES
    IMPORTED_LOCATION "${ANDROID_LIBUTILS}"
    INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_HOST_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES android::log)

add_library(android::base INTERFACE IMPORTED)
set_target_properties(android::base PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_HOST_INCLUDE_DIR}")

# The libraries live off the loader's path: every binary that links them carries the directory
# in its run path, built or installed, through the imported targets themselves.
set_property(TARGET android::log android::utils PROPERTY
    INTERFACE_LINK_OPTIONS "LINKER:-rpath,${ANDROID_HOST_LIB_DIR}")
