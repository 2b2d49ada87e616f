# Installation of the host build: the library, the host binder layer, their headers, a CMake
# package config (find_package(panelmode)) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(PANELMODE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/panelmode")

# Installed libraries find each other next to themselves, and liblog/libutils where Debian keeps
# them.
set_target_properties(panelmode binder PROPERTIES
    INSTALL_RPATH "\$ORIGIN;${ANDROID_HOST_LIB_DIR}")

install(TARGETS panelmode binder EXPORT panelmodeTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/panelmode DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY platform/binder/include/binder DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT panelmodeTargets NAMESPACE panelmode:: DESTINATION ${PANELMODE_CMAKE_DIR})

configure_package_config_file(cmake/panelmodeConfig.cmake.in
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfig.cmake"
    INSTALL_DESTINATION ${PANELMODE_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfig.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/panelmodeConfigVersion.cmake"
    cmake/AndroidHostLibs.cmake
    DESTINATION ${PANELMODE_CMAKE_DIR})

# The .pc file finds the prefix from where it lies, so that the installed tree can move.
file(RELATIVE_PATH PANELMODE_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(cmake/panelmode.pc.in "${CMAKE_CURRENT_BINARY_DIR}/panelmode.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/panelmode.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
