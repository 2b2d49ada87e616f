# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# Installation of the host build: the library, the host binder layer, their headers, a CMake
# package config (find_package(panelmode)) and a pkg-config file. Included when PANELMODE_INSTALL
# is on, which it is by default only when this is the top-level project.
include(CMakePackageConfigHelpers)

set(PANELMODE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/panelmode")

# Installed libraries find each other next to themselves; liblog and libutils through the run
# path that their imported targets carry.
set_target_properties(panelmode panelmode_binder PROPERTIES INSTALL_RPATH "\$ORIGIN")

install(TARGETS panelmode panelmode_binder EXPORT panelmodeTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/panelmode DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The host binder layer's headers keep libbinder's names (<binder/IBinder.h>) for the library's
# sources, under a directory of this project's own, found through the exported target.
install(DIRECTORY host/binder/include/binder
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/panelmode-host)
install(EXPORT panelmodeTargets NAMESPACE panelmode:: DESTINATION ${PANELMODE_CMAKE_DIR})

configure_package_config_file(cmake/panelmodeConfig.cmake.in
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfig.cmake"
    INSTALL_DESTINATION ${PANELMODE_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
configure_file(cmake/panelmodeAndroidLibs.cmake.in
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeAndroidLibs.cmake" @ONLY)
install(FILES
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfig.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfigVersion.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeAndroidLibs.cmake"
    DESTINATION ${PANELMODE_CMAKE_DIR})

# The .pc file finds the prefix from where it lies, so that the installed tree can move.
file(RELATIVE_PATH PANELMODE_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(cmake/panelmode.pc.in "${CMAKE_CURRENT_BINARY_DIR}/panelmode.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/panelmode.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A node directory inside this build tree is for the demo and development: a package made from
# it would have the installed host write into the checkout. The release preset uses the
# device's directory.
string(FIND "${PANELMODE_SYSFS_DIR}/" "${PROJECT_BINARY_DIR}/" _panelmode_sysfs_in_build)
if(_panelmode_sysfs_in_build EQUAL 0)
    install(CODE "message(WARNING \"libpanelmode: this build's node directory \
${PANELMODE_SYSFS_DIR} lies in its build tree; install from the release preset for a package \
that others use\")")
endif()
