// The group compiler: brace groups, their lengths and length modifiers,
// through whole source texts.
#include "compile/group_compiler.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace tagsmith {
namespace {

using testing::compiled;
using testing::expectAll;
using testing::ff;
using testing::repeatHex;

TEST(GroupCompiler, GroupsAndLengthModifiers) {
  expectAll({
      {"", ""},
      {" \t\r\n# only a comment", ""},
      {"{}", "00"},
      {"{ 1 2 3 }", "03 01 02 03"},
      {"SEQUENCE { INTEGER { 5 } }", "30 03 02 01 05"},
      {"indefinite {}", "80 00 00"},
      {"SEQUENCE indefinite { INTEGER { 1 } }", "30 80 02 01 01 00 00"},
      {"indefinite { indefinite {} }", "80 80 00 00 00 00"},
      {"long-form:1 {}", "81 00"},
      {"long-form:2 { 1 2 3 4 5 }", "82 00 05 01 02 03 04 05"},
      {"long-form:40 { 1 2 3 4 5 }", "A8 " + repeatHex("00", 39) + " 05 01 02 03 04 05"},
      {"long-form:9 { 1 }", "89 " + repeatHex("00", 8) + " 01 01"},
      {"long-form:127 {}", "FF " + repeatHex("00", 127)},
      {"long-form:2{1}", "82 00 01 01"},
      {"long-form:+2 {1}", "82 00 01 01"},
      {"long-form:002 {1}", "82 00 01 01"},
      {"long-form:2 # why\n\n { 1 }", "82 00 01 01"},
      {"{ long-form:3 { {} } }", "05 83 00 00 01 00"},
  });
}

TEST(GroupCompiler, LengthsOfLargeGroups) {
  // Contents of 128, 200 and 256 octets take the long form with the fewest
  // octets; lengths are counted over nested length octets too.
  EXPECT_EQ(compiled("{" + ff(127) + "}").substr(0, 5), "7F FF");
  EXPECT_EQ(compiled("{" + ff(128) + "}").substr(0, 8), "81 80 FF");
  EXPECT_EQ(compiled("{" + ff(200) + "}").substr(0, 8), "81 C8 FF");
  EXPECT_EQ(compiled("{" + ff(256) + "}").substr(0, 11), "82 01 00 FF");
  EXPECT_EQ(compiled("{ {" + ff(300) + "} 1 }").substr(0, 20), "82 01 30 82 01 2C FF");
  EXPECT_EQ(compiled("long-form:1 {" + ff(256) + "}"),
            "error: line 1: length override of 1 too small, need at least 2 bytes");
}

TEST(GroupCompiler, GroupErrors) {
  expectAll({
      {"}", "error: line 1: unmatched '}'"},
      {"{}\n\n}", "error: line 3: unmatched '}'"},
      {"{\n{}", "error: line 1: unmatched '{'"},
      {"{\n{", "error: line 2: unmatched '{'"},
      {"long-form:128 {}", "error: line 1: length override too large"},
      {"long-form:0 {}", "error: line 1: invalid long-form override"},
      {"long-form:-1 {}", "error: line 1: invalid long-form override"},
      {"\nlong-form: {}", "error: line 2: parsing \"\": invalid syntax"},
      {"long-form:x {}", "error: line 1: parsing \"x\": invalid syntax"},
      {"long-form: 2 {}", "error: line 1: parsing \"\": invalid syntax"},
      {"long-form:99999999999999999999 {}",
       "error: line 1: parsing \"99999999999999999999\": value out of range"},
      {"indefinite 1", "error: line 1: length modifier was not followed by '{'"},
      {"indefinite\nindefinite {}", "error: line 1: length modifier was not followed by '{'"},
      {"\nlong-form:2", "error: line 2: length modifier was not followed by '{'"},
      {"{ indefinite }", "error: line 1: length modifier was not followed by '{'"},
      {"Indefinite {}", "error: unrecognized symbol \"Indefinite\""},
      {"LONG-FORM:2 {}", "error: unrecognized symbol \"LONG-FORM:2\""},
      // An error inside a group wins over the override of the group.
      {"long-form:1 {\n" + ff(300) + "\nfoo }",
       "error: unrecognized symbol \"foo\""},
      {"long-form:200 { x }", "error: unrecognized symbol \"x\""},
      // The line of a bad override is the modifier's, not the closing brace's.
      {"long-form:1\n{\n" + ff(300) + "\n}",
       "error: line 1: length override of 1 too small, need at least 2 bytes"},
  });
}

TEST(GroupCompiler, DeepNestingNeedsNoCallStack) {
  const size_t depth = 1000000;
  std::string text(depth, '{');
  text.append(depth, '}');
  Result<Bytes> r = compileText(text);
  ASSERT_TRUE(r.ok());
  // The innermost group is 00; each level adds its length octets in front.
  ASSERT_EQ(r.value.back(), 0x00);
  EXPECT_EQ(r.value[0], 0x83);  // the outer contents need three length octets
  // Walk down: every level's length must cover exactly what follows it.
  size_t at = 0;
  for (size_t level = 0; level < depth; ++level) {
    ASSERT_LT(at, r.value.size());
    size_t len = r.value[at++];
    if (len & 0x80) {
      size_t n = len & 0x7F;
      len = 0;
      while (n--) len = len << 8 | r.value[at++];
    }
    ASSERT_EQ(len, r.value.size() - at) << "level " << level;
  }
  EXPECT_EQ(compileText(std::string(depth, '{')).err->message(), "line 1: unmatched '{'");
}

}  // namespace
}  // namespace tagsmith
