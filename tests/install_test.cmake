# Installs the build into a scratch prefix and checks what a user gets there:
# the expected files and nothing else, the installed commands, a project built
# against the installed package with find_package(tagsmith CONFIG), which
# cannot include the internal headers, and manual pages that render without a
# warning.
#
# Run with cmake -P and these variables:
#   BUILD_DIR    the configured and built tree to install
#   SOURCE_DIR   the source tree (for tests/consumer)
#   WORK_DIR     a scratch directory, emptied first
#   CONFIG       the configuration to install
#   BINDIR, LIBDIR, INCLUDEDIR, MANDIR, LIBEXECDIR   the GNUInstallDirs places
#   GENERATOR, MAKE_PROGRAM, CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS,
#   BUILD_TYPE   how to build the consumer: as the library was built, so that
#                the same sanitizer flags, for instance, reach both

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumer/common.cmake)

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# 1. Install.
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")

# 2. Exactly the expected files.
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
set(package "${LIBDIR}/cmake/tagsmith")
set(expected
  "${BINDIR}/tagsmith"
  "${BINDIR}/tagsmith-decompile"
  "${BINDIR}/tagsmith-mutate"
  "${BINDIR}/tagsmith-verdicts"
  "${INCLUDEDIR}/tagsmith/tagsmith.h"
  "${LIBDIR}/libtagsmith.a"
  "${package}/tagsmithConfig.cmake"
  "${package}/tagsmithConfigVersion.cmake"
  "${package}/tagsmithTargets.cmake"
  "${MANDIR}/man1/tagsmith.1"
  "${MANDIR}/man1/tagsmith-decompile.1"
  "${MANDIR}/man1/tagsmith-mutate.1"
  "${MANDIR}/man1/tagsmith-verdicts.1"
)
set(seen_targets_config FALSE)
# The parser adapters and what they need (scripts, Node.js packages) are
# whatever the build found; section 3 checks them.
set(adapters "${LIBEXECDIR}/tagsmith")
foreach(f IN LISTS installed)
  if(f MATCHES "^${package}/tagsmithTargets-[a-z]+\\.cmake$")
    set(seen_targets_config TRUE)
    continue()
  endif()
  if(f MATCHES "^${adapters}/")
    continue()
  endif()
  list(FIND expected "${f}" i)
  if(i LESS 0)
    message(FATAL_ERROR "unexpected installed file: ${f}\ninstalled: ${installed}")
  endif()
  list(REMOVE_AT expected ${i})
endforeach()
if(expected OR NOT seen_targets_config)
  message(FATAL_ERROR "missing installed files: ${expected} (per-configuration targets file seen: "
                      "${seen_targets_config})\ninstalled: ${installed}")
endif()

# 3. The installed commands: a text to PEM, and the PEM back to a text that
#    compiles to the same octets.
file(WRITE "${WORK_DIR}/five.txt" "SEQUENCE { INTEGER { 5 } }\n")
set(five_pem "-----BEGIN TEST-----\nMAMCAQU=\n-----END TEST-----\n")
run("the installed command" "${prefix}/${BINDIR}/tagsmith" -i "${WORK_DIR}/five.txt" -pem TEST)
if(NOT run_output STREQUAL five_pem)
  message(FATAL_ERROR "the installed command wrote:\n${run_output}")
endif()
file(WRITE "${WORK_DIR}/five.pem" "${five_pem}")
run("the installed tagsmith-decompile" "${prefix}/${BINDIR}/tagsmith-decompile"
    -i "${WORK_DIR}/five.pem" -o "${WORK_DIR}/five-back.txt")
run("compiling the decompiled text" "${prefix}/${BINDIR}/tagsmith" -i "${WORK_DIR}/five-back.txt" -pem TEST)
if(NOT run_output STREQUAL five_pem)
  message(FATAL_ERROR "the decompiled text compiled to:\n${run_output}")
endif()

# The installed parser adapters: each adapter of the build tree that works
# there (its --about succeeds) is installed and works from the prefix, with
# the same line.
file(GLOB built_adapters "${BUILD_DIR}/adapters/tagsmith-adapter-*")
foreach(built IN LISTS built_adapters)
  execute_process(COMMAND "${built}" --about RESULT_VARIABLE rc OUTPUT_VARIABLE about ERROR_QUIET)
  if(NOT rc EQUAL 0)
    continue()
  endif()
  get_filename_component(name "${built}" NAME)
  execute_process(COMMAND "${prefix}/${adapters}/${name}" --about
                  RESULT_VARIABLE rc OUTPUT_VARIABLE installed_about ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0 OR NOT installed_about STREQUAL about)
    message(FATAL_ERROR "the installed ${name} --about (${rc}) printed:\n${installed_about}${errors}\n"
                        "the built one:\n${about}")
  endif()
endforeach()

# 4. A consumer project against the installed package only: no package
#    registry, and the package must be found in the prefix.
set(consumer "${WORK_DIR}/consumer")
consumer_configure_args(configure_args "${consumer}"
  "-DCMAKE_PREFIX_PATH=${prefix}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
run("configuring the consumer" ${CMAKE_COMMAND} ${configure_args})
file(STRINGS "${consumer}/CMakeCache.txt" found_dir REGEX "^tagsmith_DIR:")
if(NOT found_dir STREQUAL "tagsmith_DIR:PATH=${prefix}/${package}")
  message(FATAL_ERROR "the consumer found the package elsewhere: ${found_dir}")
endif()
run("building the consumer" ${CMAKE_COMMAND} --build "${consumer}")
run("running the consumer" "${consumer}/consumer")
expect_no_internal_headers("${consumer}")

# 5. The installed manual pages render without a warning.
find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to check the manual pages")
endif()
find_program(MAN man)
foreach(name tagsmith tagsmith-decompile tagsmith-mutate)
  set(page "${prefix}/${MANDIR}/man1/${name}.1")
  # A fixed locale, so that no locale warning is taken for a warning of the page.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 "${GROFF}" -man -ww -z "${page}"
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on the manual page ${name}.1 (${rc}):\n${warnings}")
  endif()
  if(MAN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 "${MAN}" --warnings -l "${page}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR NOT text MATCHES "SYNOPSIS")
      message(FATAL_ERROR "man -l on the manual page ${name}.1 (${rc}):\n${warnings}")
    endif()
  endif()
endforeach()
