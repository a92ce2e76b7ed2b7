# What the scripts that build tests/consumer share (included with cmake -P).

# Runs a command; stops the script with its output if it fails. The output
# is left in run_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The arguments that configure tests/consumer in `dir` with the generator
# and compiler the library was built with (GENERATOR, MAKE_PROGRAM,
# CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS), so that the same sanitizer
# flags, for instance, reach both; any further arguments are appended.
function(consumer_configure_args out dir)
  set(args
    -S "${SOURCE_DIR}/tests/consumer" -B "${dir}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    ${ARGN})
  if(MAKE_PROGRAM)
    list(APPEND args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
  endif()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

# Builds the consumer's target internal_header, which includes an internal
# header of tagsmith, and stops the script unless that fails for want of the
# header.
function(expect_no_internal_headers dir)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" --target internal_header
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the consumer could include an internal header (scanner.h):\n${out}")
  endif()
  if(NOT out MATCHES "scanner\\.h")
    message(FATAL_ERROR "building internal_header failed, but not for want of scanner.h:\n${out}")
  endif()
endfunction()
