// The library API, through the public header only.
#include <tagsmith/tagsmith.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<std::uint8_t>;

TEST(Api, CompilesToOctets) {
  const tagsmith::CompileResult r = tagsmith::compile("SEQUENCE { INTEGER { 5 } }");
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.octets, (Octets{0x30, 0x03, 0x02, 0x01, 0x05}));
}

TEST(Api, EmptyTextGivesNoOctets) {
  const tagsmith::CompileResult r = tagsmith::compile("# nothing but a comment\n");
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.octets.empty());
}

TEST(Api, ErrorsCarryTheCommandsMessageAndWhereTheyWereFound) {
  struct Case {
    std::string text;
    std::string message;  // as printed after "Syntax error: "
    std::int64_t line;    // the line the message names, 0 for none
    std::int64_t offset, atLine, column;  // where it was found; column in bytes
  };
  // Every error is found at the byte at fault: a brace, a digit, a quote,
  // the start of a symbol. Its line is the message's, but where a literal
  // spans lines: the message names the line where it ends.
  const std::vector<Case> cases = {
      {"SEQUENCE {\n  INTEGER { 5 }\n\n}\n}", "line 5: unmatched '}'", 5, 30, 5, 0},
      {"{\n{}", "line 1: unmatched '{'", 1, 0, 1, 0},
      {"INTEGER { 5 }\nOCTET_STRING { `0g` }", "line 2: invalid hexadecimal digit U+0067 'g'", 2, 31, 2, 17},
      {"`abc`", "line 1: odd number of hexadecimal digits", 1, 3, 1, 3},  // the digit without a pair
      {"NULL {}\n  \"abc", "line 2: unmatched \"", 2, 10, 2, 2},
      {"u\"\\x4g\"", "line 1: invalid hexadecimal digit U+0067 'g'", 1, 5, 1, 5},
      {"[APPLICATION x]", "line 1: parsing \"x\": invalid syntax", 1, 13, 1, 13},
      {"[APPLICATION]", "line 1: expected tag number", 1, 12, 1, 12},  // the ]
      {"SEQUENCE {\n  indefinite 5 }", "line 2: length modifier was not followed by '{'", 2, 13, 2, 2},
      // Literals over more than one line.
      {"`ab\n\n", "line 3: unmatched `", 3, 0, 1, 0},
      {"`a\nb`", "line 2: invalid hexadecimal digit U+000A", 2, 2, 1, 2},
      // The errors whose message names no line are found at the symbol's start.
      {"SEQUENCE {\n  x\n}", "unrecognized symbol \"x\"", 0, 13, 2, 2},
      {"\n\nOBJECT_IDENTIFIER { 1.40 }", "invalid OID", 0, 22, 3, 20},
      // Columns count bytes: the two-byte \u00e9 before it counts twice.
      {"UTF8String { \"\u00e9\" } \u00e9x", "unrecognized symbol \"\u00e9x\"", 0, 20, 1, 20},
      // A text saved with a byte-order mark: the mark is shown, not hidden.
      {"\xEF\xBB\xBF" "SEQUENCE {}", "unrecognized symbol \"\\ufeffSEQUENCE\"", 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    const tagsmith::CompileResult r = tagsmith::compile(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error->message, c.message) << c.text;
    EXPECT_EQ(r.error->line, c.line) << c.text;
    EXPECT_EQ(r.error->at.offset, c.offset) << c.text;
    EXPECT_EQ(r.error->at.line, c.atLine) << c.text;
    EXPECT_EQ(r.error->at.column, c.column) << c.text;
    EXPECT_TRUE(r.octets.empty()) << "no partial output for: " << c.text;
  }
}

TEST(Api, TextIsTakenAsBytes) {
  // A NUL is an ordinary byte of the text, not its end.
  const std::string text("`00` \0", 6);
  const tagsmith::CompileResult r = tagsmith::compile(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->message, "unrecognized symbol \"\\x00\"");
}

TEST(Api, PemBlocks) {
  EXPECT_EQ(tagsmith::toPEM("EMPTY", {}), "-----BEGIN EMPTY-----\n-----END EMPTY-----\n");
  EXPECT_EQ(tagsmith::toPEM("TEST", Octets{0x30, 0x03, 0x02, 0x01, 0x05}),
            "-----BEGIN TEST-----\nMAMCAQU=\n-----END TEST-----\n");
  // 49 octets: one full line of 64 characters, then the rest.
  const std::string block = tagsmith::toPEM("X", Octets(49, 0xFF));
  EXPECT_EQ(block, "-----BEGIN X-----\n" + std::string(64, '/') + "\n/w==\n-----END X-----\n");
}

TEST(Api, CompiledOctetsWrapDirectly) {
  const tagsmith::CompileResult r = tagsmith::compile("NULL {}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(tagsmith::toPEM("NULL", r.octets), "-----BEGIN NULL-----\nBQA=\n-----END NULL-----\n");
}

}  // namespace
