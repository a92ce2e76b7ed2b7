// The scanner: hexadecimal literals, tag expressions, the messages of its
// errors, and its tokens and their offsets.
#include "compile/scanner.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "base/text.h"

namespace tagsmith {
namespace {

using testing::compiled;
using testing::expectAll;
using testing::hexOf;

TEST(Scanner, HexLiterals) {
  expectAll({
      {"``", ""},
      {"`0aFf`", "0A FF"},
      {"`00`#`11`\n`22`", "00 22"},
      {"`0`", "error: line 1: odd number of hexadecimal digits"},
      {"`0g`", "error: line 1: invalid hexadecimal digit U+0067 'g'"},
      {"`g0 1`", "error: line 1: invalid hexadecimal digit U+0067 'g'"},
      {"`00 11`", "error: line 1: invalid hexadecimal digit U+0020 ' '"},
      {"`00\n11`", "error: line 2: invalid hexadecimal digit U+000A"},
      {"`0\xC3\xA9`", "error: line 1: invalid hexadecimal digit U+00C3"},
      {"`001`", "error: line 1: odd number of hexadecimal digits"},
      {"`00x`", "error: line 1: invalid hexadecimal digit U+0078 'x'"},
      {"\n`00\n\n", "error: line 4: unmatched `"},
      // After literals that decode, in and out of groups.
      {"{ `0102` `` `03` }", "03 01 02 03"},
      {"{ `00` }\n`11`\n\n`0g`", "error: line 4: invalid hexadecimal digit U+0067 'g'"},
      {"`00`\n`0`", "error: line 2: odd number of hexadecimal digits"},
      {"`00` {\n`11`\n`00\n11` }", "error: line 4: invalid hexadecimal digit U+000A"},
      {"`00` `11", "error: line 1: unmatched `"},
  });
}

TEST(Scanner, TagExpressions) {
  expectAll({
      {"SEQUENCE { [0] { } [APPLICATION 1] { } }", "30 04 A0 00 61 00"},
      {"[long-form:3 APPLICATION 200 PRIMITIVE] {}", "5F 80 81 48 00"},
      {"[UNIVERSAL 2] [INTEGER]", "22 02"},
      {"[long-form:1 200]", "error: line 1: length override of 1 is too small, need at least 2 bytes"},
      {"[]", "error: line 1: parsing \"\": invalid syntax"},
      {"[APPLICATION\n\n1]", "error: line 3: parsing \"APPLICATION\\n\\n1\": invalid syntax"},
      {"[0\n]", "error: line 2: parsing \"0\\n\": invalid syntax"},
      {"\n[0 PRIMITIVE", "error: line 2: unmatched ["},
      {"[0\n\n", "error: line 3: unmatched ["},
      {"[long-form:2]", "error: line 1: expected tag component"},
      {"[APPLICATION]", "error: line 1: expected tag number"},
      {"[0 # note]", "error: line 1: unexpected tag component \"#\""},
      {"[[0]", "error: line 1: parsing \"[0\": invalid syntax"},
      {"[long-form:9223372036854775807 0]",
       "error: line 1: length override of 9223372036854775807 needs more memory than there is"},
  });
  EXPECT_EQ(compiled("[long-form:7 PRIVATE 4294967295]"), "FF 80 80 8F FF FF FF 7F");
  EXPECT_EQ(compiled("[long-form:100000 0]").size(), 3 * 100001u - 1);
}

// Characters that do not show, or that reorder what follows them, are
// escaped in every message that quotes a text; printable ones stay, by
// general category.
TEST(Scanner, MessagesEscapeWhatIsNotPrintable) {
  expectAll({
      // A byte-order mark before the first symbol (U+FEFF, Cf).
      {"\xEF\xBB\xBF" "SEQUENCE {}", "error: unrecognized symbol \"\\ufeffSEQUENCE\""},
      // A right-to-left override (U+202E, Cf) in a tag expression.
      {"[0 \xE2\x80\xAE]", "error: line 1: unexpected tag component \"\\u202e\""},
      {"[0 PRIMITIVE \xE2\x80\xAE" "1]", "error: line 1: excess tag component \"\\u202e1\""},
      {"[\xE2\x80\xAE" "0]", "error: line 1: parsing \"\\u202e0\": invalid syntax"},
      // Separators other than the space: U+00A0, U+3000 (Zs), U+2028 (Zl), U+2029 (Zp).
      {"long-form:\xC2\xA0" "2 {}", "error: line 1: parsing \"\\u00a02\": invalid syntax"},
      {"SEQUENCE\xE3\x80\x80{}", "error: unrecognized symbol \"SEQUENCE\\u3000\""},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "error: unrecognized symbol \"a\\u2028b\\u2029\""},
      // Format: U+200B, U+00AD, U+E0001.
      {"1\xE2\x80\x8B" "2", "error: unrecognized symbol \"1\\u200b2\""},
      {"a\xC2\xAD" "b", "error: unrecognized symbol \"a\\u00adb\""},
      {"\xF3\xA0\x80\x81" "en", "error: unrecognized symbol \"\\U000e0001en\""},
      // A C1 control, private use (U+E000, U+10FFFD), unassigned (U+0378)
      // and noncharacters (U+FFFF, U+10FFFF).
      {"\xC2\x9F", "error: unrecognized symbol \"\\u009f\""},
      {"\xEE\x80\x80 ", "error: unrecognized symbol \"\\ue000\""},
      {"\xF4\x8F\xBF\xBD", "error: unrecognized symbol \"\\U0010fffd\""},
      {"\xCD\xB8", "error: unrecognized symbol \"\\u0378\""},
      {"\xEF\xBF\xBF", "error: unrecognized symbol \"\\uffff\""},
      {"\xF4\x8F\xBF\xBF", "error: unrecognized symbol \"\\U0010ffff\""},
      // Printable: é, Ж, π, 漢 (L*), e and a combining acute accent (Mn), ²
      // (No), an em dash (Pd), € (Sc), an emoji and a heart with variation
      // selector 16 (So, Mn).
      {"caf\xC3\xA9 \xD0\x96", "error: unrecognized symbol \"caf\xC3\xA9\""},
      {"\xD0\x96\xCF\x80\xE6\xBC\xA2", "error: unrecognized symbol \"\xD0\x96\xCF\x80\xE6\xBC\xA2\""},
      {"e\xCC\x81\xC2\xB2\xE2\x80\x94\xE2\x82\xAC",
       "error: unrecognized symbol \"e\xCC\x81\xC2\xB2\xE2\x80\x94\xE2\x82\xAC\""},
      {"\xF0\x9F\x98\x80\xE2\x9D\xA4\xEF\xB8\x8F",
       "error: unrecognized symbol \"\xF0\x9F\x98\x80\xE2\x9D\xA4\xEF\xB8\x8F\""},
  });
}

TEST(Scanner, TokensAndPositions) {
  Scanner s = Scanner("SEQUENCE{ 5\r\n\"x\" indefinite long-form:3 [0]`01`}");
  Token t;
  struct Want {
    TokenKind kind;
    int64_t offset, line, column;
    const char* value;
    int64_t length;
  };
  // Every token carries the offset of its first byte; its line and column
  // are counted from the offset.
  const Want want[] = {
      {TokenKind::octets, 0, 1, 0, "30", 0},  // a type name
      {TokenKind::leftCurly, 8, 1, 8, "", 0},
      {TokenKind::octets, 10, 1, 10, "05", 0},  // an integer
      {TokenKind::octets, 13, 2, 0, "78", 0},   // a string: its opening quote
      {TokenKind::indefinite, 17, 2, 4, "", 0},
      {TokenKind::longForm, 28, 2, 15, "", 3},
      {TokenKind::octets, 40, 2, 27, "A0", 0},  // a tag: its [
      {TokenKind::octets, 43, 2, 30, "01", 0},  // hex: its opening backtick
      {TokenKind::rightCurly, 47, 2, 34, "", 0},
      {TokenKind::end, 48, 2, 35, "", 0},  // the end of the text
      {TokenKind::end, 48, 2, 35, "", 0},  // and again
  };
  for (const Want& w : want) {
    ASSERT_FALSE(s.next(t));
    EXPECT_EQ(t.kind, w.kind) << w.offset;
    EXPECT_EQ(t.offset, w.offset);
    const Position at = positionAt(s.text(), t.offset);
    EXPECT_EQ(at.offset, w.offset);
    EXPECT_EQ(at.line, w.line) << w.offset;
    EXPECT_EQ(at.column, w.column) << w.offset;
    EXPECT_EQ(hexOf(t.value), w.value) << w.offset;
    EXPECT_EQ(t.longForm, w.length);
  }
}

TEST(Scanner, ErrorGivesTheZeroToken) {
  Scanner s = Scanner("`01` nope");
  Token t;
  ASSERT_FALSE(s.next(t));
  MaybeError err = s.next(t);
  ASSERT_TRUE(err);
  EXPECT_EQ(t.kind, TokenKind::octets);
  EXPECT_TRUE(t.value.empty());
  EXPECT_EQ(t.offset, 0);
}

TEST(Scanner, SteppingOverBytes) {
  Scanner s = Scanner("ab\ncd\r\nx");
  const auto at = [&] { return positionAt(s.text(), s.offset()); };
  s.advanceBytes(4);
  EXPECT_EQ(s.offset(), 4);
  EXPECT_EQ(at().line, 2);
  EXPECT_EQ(at().column, 1);
  bool found = false;
  EXPECT_EQ(s.consumeUpTo('\n', found), "d\r");
  EXPECT_TRUE(found);
  EXPECT_EQ(at().line, 3);
  EXPECT_EQ(at().column, 0);
  EXPECT_EQ(s.consumeUpTo('q', found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(s.offset(), 8);
  EXPECT_EQ(at().column, 1);
  s.advanceBytes(100);
  s.advance();
  EXPECT_TRUE(s.isEOF());
  EXPECT_EQ(s.offset(), 8);
}

}  // namespace
}  // namespace tagsmith
