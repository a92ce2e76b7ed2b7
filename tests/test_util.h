// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "compile/group_compiler.h"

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

// The octets of hexadecimal pairs, spaces anywhere between them ignored:
// "30 03 020105". A malformed string fails the test that gave it.
inline Bytes fromHex(std::string_view hex) {
  std::string digits;
  for (const char c : hex) {
    if (c != ' ') digits += c;
  }
  Bytes out;
  EXPECT_FALSE(appendHex(out, digits).has_value()) << hex;
  return out;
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

// A compile result in full: the octets, or the message and the offset of the
// error ("error: line 1: unmatched '}' @0").
inline std::string describe(const Result<Bytes>& r) {
  if (r.ok()) return hexOf(r.value);
  std::string s = "error: " + r.err->message();
  if (r.err->offset) s += " @" + std::to_string(*r.err->offset);
  return s;
}

// Compiles `text` with the fast paths and without them, checks that both ways
// give the same octets, or the same error at the same place, and gives the
// result of the fast paths.
inline Result<Bytes> compileBothWays(std::string_view text) {
  Result<Bytes> fast = compileText(text, FastPaths::on);
  EXPECT_EQ(describe(fast), describe(compileText(text, FastPaths::off)))
      << "the fast paths (left) and the general paths (right) differ on: " << text;
  return fast;
}

// The compiled text: its octets in hexadecimal, or "error: " and the message.
// Every text is compiled with and without the fast paths, which must agree.
inline std::string compiled(std::string_view text) {
  Result<Bytes> r = compileBothWays(text);
  if (!r.ok()) return "error: " + r.err->message();
  return hexOf(r.value);
}

struct CompileCase {
  std::string text;
  std::string want;  // hex octets, or "error: " and the message
};

inline void expectAll(const std::vector<CompileCase>& cases) {
  for (const CompileCase& c : cases) EXPECT_EQ(compiled(c.text), c.want) << "text: " << c.text;
}

// A hexadecimal literal of `n` octets FF.
inline std::string ff(size_t n) {
  std::string hex(2 * n + 2, 'f');
  hex.front() = hex.back() = '`';
  return hex;
}

}  // namespace tagsmith::testing
