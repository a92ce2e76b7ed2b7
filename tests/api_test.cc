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

TEST(Api, ErrorsCarryTheCommandsMessageAndTheLine) {
  struct Case {
    std::string text;
    std::string message;  // as printed after "Syntax error: "
    std::int64_t line;
  };
  const std::vector<Case> cases = {
      {"SEQUENCE {\n  INTEGER { 5 }\n\n}\n}", "line 5: unmatched '}'", 5},
      {"{\n{}", "line 1: unmatched '{'", 1},
      {"INTEGER { 5 }\nOCTET_STRING { `0g` }", "line 2: invalid hexadecimal digit U+0067 'g'", 2},
      // The two errors that have no place in the text.
      {"SEQUENCE {\n  x\n}", "unrecognized symbol \"x\"", 0},
      {"\n\nOBJECT_IDENTIFIER { 1.40 }", "invalid OID", 0},
      // A text saved with a byte-order mark: the mark is shown, not hidden.
      {"\xEF\xBB\xBF" "SEQUENCE {}", "unrecognized symbol \"\\ufeffSEQUENCE\"", 0},
  };
  for (const Case& c : cases) {
    const tagsmith::CompileResult r = tagsmith::compile(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error->message, c.message) << c.text;
    EXPECT_EQ(r.error->line, c.line) << c.text;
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
