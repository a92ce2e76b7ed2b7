# Builds tests/consumer with this source tree added by add_subdirectory(), as
# a project that embeds tagsmith would, and checks what the project gets:
# - its own build type: it gives none, and has none afterwards;
# - none of tagsmith's tests and installation rules;
# - tagsmith::tagsmith and the public header, which work;
# - no internal header: a source that includes one does not compile.
#
# Run with cmake -P and these variables:
#   SOURCE_DIR   the source tree
#   WORK_DIR     a scratch directory, emptied first
#   GENERATOR, MAKE_PROGRAM, CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS
#                how to build the consumer, as the tree itself is built

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumer/common.cmake)

set(consumer "${WORK_DIR}/consumer")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# No build type anywhere, not even in the environment, which CMake would take
# it from. The consumer compiles the core again, which the build of the tree
# itself already does, as cheaply as a project may ask: in four units
# (CMAKE_UNITY_BUILD, 9 of the 33 sources a unit, in place of tagsmith's
# own five, TAGSMITH_UNITY_BUILD) and without precompiled headers, which
# such units have little use for. Alone that takes 8 s and 19 s of CPU here,
# against 11.5 s and 16 s in two units and 9 s and 20 s in the five with
# the precompiled header; the test runs beside the others, which keep the
# jobs busy, and is the longest of them.
consumer_configure_args(configure_args "${consumer}" "-DTAGSMITH_SOURCE_DIR=${SOURCE_DIR}"
                        -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=9
                        -DTAGSMITH_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON)
run("configuring the consumer" ${CMAKE_COMMAND} -E env --unset=CMAKE_BUILD_TYPE
    ${CMAKE_COMMAND} ${configure_args})
file(STRINGS "${consumer}/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=")
  message(FATAL_ERROR "the consumer's build type was changed: ${build_type}")
endif()
if(EXISTS "${consumer}/tagsmith/tests")
  message(FATAL_ERROR "tagsmith's tests were configured in the consumer")
endif()

run("building the consumer" ${CMAKE_COMMAND} --build "${consumer}" --target consumer --parallel 8)
run("running the consumer" "${consumer}/consumer")
expect_no_internal_headers("${consumer}")

run("installing the consumer" ${CMAKE_COMMAND} --install "${consumer}" --prefix "${WORK_DIR}/prefix")
file(GLOB_RECURSE installed "${WORK_DIR}/prefix/*")
if(installed)
  message(FATAL_ERROR "installing the consumer installed tagsmith's files: ${installed}")
endif()
