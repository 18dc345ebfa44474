# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` lays out (GNUInstallDirs), the CMake package and the
# pkg-config file for host authors, and the Debian package (`cpack -G DEB`).
# Nothing installed names the build folder: paths are relative to the
# installed files themselves.
include(CMakePackageConfigHelpers)

set(kantelor_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kantelor)
set(kantelor_datadir ${CMAKE_INSTALL_DATADIR}/kantelor)

# The instrument module: a plug-in that hosts dlopen, no SONAME. The module
# folder holds everything the reference host loads, so it links to it too.
install(TARGETS kantelor LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH kantelor_up ${CMAKE_INSTALL_PREFIX}/${KANTELOR_INSTALL_MODULEDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install)
file(CREATE_LINK ${kantelor_up}/libkantelor.so ${PROJECT_BINARY_DIR}/install/libkantelor.so SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install/libkantelor.so DESTINATION ${KANTELOR_INSTALL_MODULEDIR})
install(FILES include/kantelor/abi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kantelor)

# The reference world: the host, and every module of the mathematics and
# parts folders (parts added later join by themselves).
install(TARGETS kantelor-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(dir reference/torvanel reference/parts)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
            install(TARGETS ${target} LIBRARY DESTINATION ${KANTELOR_INSTALL_MODULEDIR})
        endif()
    endforeach()
endforeach()

install(DIRECTORY examples/ DESTINATION ${kantelor_datadir}/examples)
install(FILES README.md DESTINATION ${kantelor_docdir})
install(DIRECTORY docs/ DESTINATION ${kantelor_docdir})
install(FILES LICENSE LICENSES/MIT.txt DESTINATION ${kantelor_docdir})
install(FILES data/copyright DESTINATION ${kantelor_docdir})
configure_file(data/kantelor-host.1.in ${PROJECT_BINARY_DIR}/install/kantelor-host.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/kantelor-host.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/kantelor-host.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/kantelor-host.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/kantelor-spice.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# CMake package: Kantelor::abi (the include folder) and the module's paths.
set(kantelor_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/Kantelor)
configure_package_config_file(cmake/KantelorConfig.cmake.in ${PROJECT_BINARY_DIR}/install/KantelorConfig.cmake
    INSTALL_DESTINATION ${kantelor_cmakedir}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR KANTELOR_INSTALL_MODULEDIR kantelor_datadir)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/KantelorConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/KantelorConfig.cmake ${PROJECT_BINARY_DIR}/install/KantelorConfigVersion.cmake
    DESTINATION ${kantelor_cmakedir})

# pkg-config: the prefix found from the file's own place.
file(RELATIVE_PATH kantelor_pc_up ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" kantelor_pc_up "${kantelor_pc_up}")
configure_file(data/kantelor.pc.in ${PROJECT_BINARY_DIR}/install/kantelor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/kantelor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Debian package, from the release build: `cpack -G DEB` in build/release.
set(CPACK_PACKAGE_NAME kantelor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kantelor")
set(CPACK_PACKAGE_CONTACT "Kantelor <kantelor@kantelor.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-pin oscilloscope module for circuit simulators, with a reference host")
set(CPACK_PACKAGE_DESCRIPTION
    "Kantelor is an instrument module that circuit simulators load as a shared library:
a small two-pin oscilloscope that runs its own transient analysis of the drawn
circuit and draws the probe voltage live. The package also holds the reference
host kantelor-host (batch runs of SPICE netlists, and an interactive host), its
mathematics and part modules, the C header for host authors, a CMake package
and a pkg-config file.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${KANTELOR_WEB_ADDRESS})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries the programs and modules load, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, man-db")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
