# GoogleTest's header and the standard headers the tests share, precompiled
# once in a target with no definitions of its own (GCC takes a precompiled
# header only where the macros it was made with are the same); every test
# program reuses it (tests/CMakeLists.txt). Every test source waits for it,
# so the top CMakeLists.txt includes this before it declares the library:
# Ninja starts the steps that are ready in the order they were declared, and
# so starts this one first.
add_library(test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cc)
target_link_libraries(test_pch PRIVATE GTest::gtest)
target_compile_options(test_pch PRIVATE -O0)
target_precompile_headers(test_pch PRIVATE <gtest/gtest.h> <string> <vector> <algorithm>)
