# Installation: the commands, the library with its public header, a CMake
# package for find_package(tagsmith CONFIG) and the manual pages, in the
# GNUInstallDirs places.
#
#   bin/tagsmith, bin/tagsmith-decompile, bin/tagsmith-mutate
#   lib/libtagsmith.a
#   include/tagsmith/tagsmith.h
#   lib/cmake/tagsmith/tagsmithConfig.cmake, ...ConfigVersion.cmake, ...Targets*.cmake
#   share/man/man1/tagsmith.1, tagsmith-decompile.1, tagsmith-mutate.1
#
# The library is the compiler core; only include/tagsmith/tagsmith.h is public.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAGSMITH_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tagsmith"
    CACHE STRING "Where the CMake package of tagsmith is installed, relative to the prefix")
mark_as_advanced(TAGSMITH_INSTALL_CMAKEDIR)

# Installed and exported as libtagsmith.a, imported target tagsmith::tagsmith.
# Position-independent, so that consumers may link it into shared objects.
set_target_properties(tagsmith_core PROPERTIES
  OUTPUT_NAME tagsmith
  EXPORT_NAME tagsmith
  POSITION_INDEPENDENT_CODE ON
)
target_include_directories(tagsmith_core INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(tagsmith_core PUBLIC cxx_std_20)
# The same name for projects that add this tree with add_subdirectory().
add_library(tagsmith::tagsmith ALIAS tagsmith_core)

install(TARGETS tagsmith tagsmith-decompile tagsmith-mutate
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tagsmith_core EXPORT tagsmithTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tagsmith/tagsmith.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tagsmith)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tagsmith.1 ${PROJECT_SOURCE_DIR}/docs/tagsmith-decompile.1
  ${PROJECT_SOURCE_DIR}/docs/tagsmith-mutate.1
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
