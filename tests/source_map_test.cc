// The source map against hand-computed ranges and against the compiler.
#include "compile/source_map.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "compile/group_compiler.h"

namespace tagsmith {
namespace {

struct Range {
  int64_t sourceStart, sourceEnd, headerStart, contentStart, contentEnd;
  int depth;
  bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
  return os << "{" << r.sourceStart << "," << r.sourceEnd << "," << r.headerStart << ","
            << r.contentStart << "," << r.contentEnd << "," << r.depth << "}";
}

TEST(SourceMap, GroupsAndTheirOctets) {
  const std::string big = "SEQUENCE { OCTET_STRING { `" + std::string(600, '0') + "` } INTEGER { 1 } }";
  struct Case {
    std::string text;
    std::vector<Range> groups;
  };
  const std::vector<Case> cases = {
      {"SEQUENCE { INTEGER { 5 } }", {{0, 26, 0, 2, 5, 0}, {11, 24, 2, 4, 5, 1}}},
      // A modifier between tag and brace; with no tag, the modifier leads and
      // the header is the length octets alone.
      {"OCTET_STRING long-form:2 { 1 }", {{0, 30, 0, 4, 5, 0}}},
      {"[0] indefinite { `0500` }", {{0, 25, 0, 2, 4, 0}}},
      {"SEQUENCE { indefinite { 1 } }", {{0, 29, 0, 2, 6, 0}, {11, 27, 2, 3, 4, 1}}},
      // A group after an indefinite one: the end-of-contents octets count.
      {"SET { indefinite { 1 } } INTEGER { 2 }",
       {{0, 24, 0, 2, 6, 0}, {6, 22, 2, 3, 4, 1}, {25, 38, 6, 8, 9, 0}}},
      // A string leads nothing; comments and line feeds are skipped.
      {"\"ab\" { }", {{5, 8, 2, 3, 3, 0}}},
      {"SEQUENCE { # a comment {\n  NULL {}\n}\n", {{0, 36, 0, 2, 4, 0}, {27, 34, 2, 4, 4, 1}}},
      // Three-octet lengths shift everything after them, inside and out.
      {big, {{0, 646, 0, 4, 311, 0}, {11, 630, 4, 8, 308, 1}, {631, 644, 308, 310, 311, 1}}},
  };
  for (const Case& c : cases) {
    const Result<std::vector<SourceGroup>> r = mapSourceGroups(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.err->message();
    std::vector<Range> got;
    for (const SourceGroup& g : r.value)
      got.push_back({g.sourceStart, g.sourceEnd, g.headerStart, g.contentStart, g.contentEnd, g.depth});
    EXPECT_EQ(got, c.groups) << c.text;
  }
}

// Each group's length octets, read back from the compiled octets, give the
// length the map says; and each group's source, compiled alone, gives its
// element's octets.
TEST(SourceMap, AgreesWithTheCompiler) {
  const std::string text =
      "SEQUENCE {\n"
      "  [APPLICATION 3] long-form:3 { UTF8String { \"h\\u00e9\" } }\n"
      "  SET { " + std::string(40, ' ') + "INTEGER { -129 } OBJECT_IDENTIFIER { 1.2.840.113549 } }\n"
      "  OCTET_STRING { `" + std::string(400, 'a') + "` }\n"
      "  `04` { `00` } [31] indefinite { BOOLEAN { TRUE } }\n"
      "}\n";
  const Result<Bytes> compiled = compileText(text);
  ASSERT_TRUE(compiled.ok());
  const Result<std::vector<SourceGroup>> r = mapSourceGroups(text);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value.size(), 10u);
  const Bytes& out = compiled.value;
  for (const SourceGroup& g : r.value) {
    const std::string_view source = std::string_view(text).substr(
        static_cast<size_t>(g.sourceStart), static_cast<size_t>(g.sourceEnd - g.sourceStart));
    const Result<Bytes> alone = compileText(source);
    ASSERT_TRUE(alone.ok()) << source;
    const auto end = static_cast<size_t>(g.headerStart) + alone.value.size();
    ASSERT_LE(end, out.size()) << source;
    EXPECT_EQ(Bytes(out.begin() + g.headerStart, out.begin() + static_cast<ptrdiff_t>(end)), alone.value)
        << source;
    // The contents end at the element's end, or before its end-of-contents.
    const bool indefinite = out[static_cast<size_t>(g.contentStart) - 1] == 0x80;
    EXPECT_EQ(static_cast<size_t>(g.contentEnd) + (indefinite ? 2 : 0), end) << source;
  }
}

// Nesting costs no call stack: a chain of 200000 groups, each holding the next.
TEST(SourceMap, DeepNesting) {
  constexpr size_t kDepth = 200000;
  const std::string text = std::string(kDepth, '{') + std::string(kDepth, '}');
  const Result<std::vector<SourceGroup>> r = mapSourceGroups(text);
  const Result<Bytes> compiled = compileText(text);
  ASSERT_TRUE(r.ok() && compiled.ok());
  ASSERT_EQ(r.value.size(), kDepth);
  EXPECT_EQ(r.value.front().headerStart, 0);
  EXPECT_EQ(static_cast<size_t>(r.value.front().contentEnd), compiled.value.size());
  for (size_t k = 0; k + 1 < kDepth; ++k) {
    ASSERT_EQ(r.value[k].contentStart, r.value[k + 1].headerStart) << k;
    ASSERT_EQ(r.value[k].contentEnd, r.value[k + 1].contentEnd) << k;
  }
  EXPECT_EQ(r.value.back().depth, static_cast<int>(kDepth) - 1);
  EXPECT_EQ(r.value.back().contentStart, r.value.back().contentEnd);
  EXPECT_EQ(r.value.back().sourceStart, static_cast<int64_t>(kDepth) - 1);
  EXPECT_EQ(r.value.back().sourceEnd, static_cast<int64_t>(kDepth) + 1);
}

TEST(SourceMap, TextsThatDoNotCompileGiveTheCompilersError) {
  for (const std::string& text : {std::string("SEQUENCE {"), std::string("}"), std::string("indefinite 5"),
                                  std::string("INTEGER { x }"), "long-form:1 { `" + std::string(512, '0') + "` }"}) {
    const Result<std::vector<SourceGroup>> r = mapSourceGroups(text);
    const Result<Bytes> compiled = compileText(text);
    ASSERT_FALSE(compiled.ok()) << text;
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.err->message(), compiled.err->message()) << text;
  }
}

}  // namespace
}  // namespace tagsmith
