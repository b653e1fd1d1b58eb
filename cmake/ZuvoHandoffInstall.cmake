# Installs what other projects need to build against the store library: the CMake package
# (find_package(ZuvoHandoff), target Zuvo::Handoff) and the pkg-config file zuvo-handoff.pc.
include(CMakePackageConfigHelpers)

set(ZUVO_HANDOFF_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZuvoHandoff)
get_target_property(zuvo_handoff_type ZuvoHandoff TYPE)
if(zuvo_handoff_type STREQUAL "STATIC_LIBRARY")
    set(ZUVO_HANDOFF_STATIC TRUE)
    # Users of the static library link utf8proc (and the thread library) too. The library's
    # headers use none of utf8proc, so the .pc names its link flags only: through Requires or
    # Requires.private, pkg-config would put utf8proc's -DUTF8PROC_EXPORTS into every user's
    # --cflags.
    list(JOIN UTF8PROC_STATIC_LDFLAGS " " zuvo_utf8proc_libs)
    string(STRIP "Libs.private: ${zuvo_utf8proc_libs} ${CMAKE_THREAD_LIBS_INIT}"
           ZUVO_HANDOFF_PC_LIBS_PRIVATE)
else()
    # The shared library brings its own dependencies along.
    set(ZUVO_HANDOFF_STATIC FALSE)
    set(ZUVO_HANDOFF_PC_LIBS_PRIVATE "")
endif()

install(EXPORT ZuvoHandoffTargets
    NAMESPACE Zuvo::
    FILE ZuvoHandoffTargets.cmake
    DESTINATION ${ZUVO_HANDOFF_PACKAGE_DIR}
    COMPONENT ZuvoHandoff)
configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/ZuvoHandoffConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/ZuvoHandoffConfig.cmake
    INSTALL_DESTINATION ${ZUVO_HANDOFF_PACKAGE_DIR})
# Before 1.0 a minor release may break compatibility, so a request for 0.2 accepts 0.2.x only.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(zuvo_handoff_compatibility SameMinorVersion)
else()
    set(zuvo_handoff_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/ZuvoHandoffConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY ${zuvo_handoff_compatibility})
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/ZuvoHandoffConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/ZuvoHandoffConfigVersion.cmake
    DESTINATION ${ZUVO_HANDOFF_PACKAGE_DIR}
    COMPONENT ZuvoHandoff)

# The .pc file names the prefix it is installed under, as pkg-config expects: written when it is
# installed, since `cmake --install --prefix` may choose another prefix than the configured one.
# A tree that is moved afterwards is found with `pkg-config --define-prefix`.
set(ZUVO_HANDOFF_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zuvo-handoff.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/zuvo-handoff.pc.in @ONLY)
install(CODE "configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/zuvo-handoff.pc.in\"
                             \"${CMAKE_CURRENT_BINARY_DIR}/zuvo-handoff.pc\" @ONLY)"
    COMPONENT ZuvoHandoff)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuvo-handoff.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ZuvoHandoff)
