# Installation: the commands, the library with its public header, a CMake
# package for find_package(tagsmith CONFIG) and the manual pages, in the
# GNUInstallDirs places.
#
#   bin/tagsmith, bin/tagsmith-decompile, bin/tagsmith-mutate, bin/tagsmith-verdicts
#   lib/libtagsmith.a
#   include/tagsmith/tagsmith.h
#   lib/cmake/tagsmith/tagsmithConfig.cmake, ...ConfigVersion.cmake, ...Targets*.cmake
#   share/man/man1/tagsmith.1, tagsmith-decompile.1, tagsmith-mutate.1, tagsmith-verdicts.1
#   libexec/tagsmith/tagsmith-adapter-*   (by adapters/CMakeLists.txt)
#
# The library is the compiler core (tagsmith_core, exported as
# tagsmith::tagsmith); only include/tagsmith/tagsmith.h is public.

include(CMakePackageConfigHelpers)

set(TAGSMITH_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tagsmith"
    CACHE STRING "Where the CMake package of tagsmith is installed, relative to the prefix")
mark_as_advanced(TAGSMITH_INSTALL_CMAKEDIR)

install(TARGETS tagsmith tagsmith-decompile tagsmith-mutate tagsmith-verdicts
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tagsmith_core EXPORT tagsmithTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tagsmith/tagsmith.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tagsmith)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tagsmith.1 ${PROJECT_SOURCE_DIR}/docs/tagsmith-decompile.1
  ${PROJECT_SOURCE_DIR}/docs/tagsmith-mutate.1 ${PROJECT_SOURCE_DIR}/docs/tagsmith-verdicts.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT tagsmithTargets
  NAMESPACE tagsmith::
  DESTINATION ${TAGSMITH_INSTALL_CMAKEDIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/tagsmithConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tagsmithConfig.cmake
  INSTALL_DESTINATION ${TAGSMITH_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
# 0.x releases: only the same minor version is compatible.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tagsmithConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tagsmithConfig.cmake
  ${PROJECT_BINARY_DIR}/tagsmithConfigVersion.cmake
  DESTINATION ${TAGSMITH_INSTALL_CMAKEDIR})
