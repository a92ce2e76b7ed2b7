// Helpers shared by the unit tests.
#pragma once

#include <cstdio>
#include <string>

#include "error.h"

namespace tagsmith::testing {

// Octets as space-separated upper-case hexadecimal pairs: "30 03 02 01 05".
inline std::string hexOf(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// `n` repetitions of `pair` separated by spaces, for long expected runs.
inline std::string repeatHex(const char* pair, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += pair;
  }
  return s;
}

}  // namespace tagsmith::testing
