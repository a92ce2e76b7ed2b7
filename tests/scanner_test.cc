// The scanner and the group compiler, through whole source texts.
#include "group_compiler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "der_writer.h"
#include "fast_paths.h"
#include "tag.h"
#include "test_util.h"
#include "text.h"

namespace tagsmith {
namespace {

using testing::hexOf;
using testing::repeatHex;

// Every text is compiled with and without the fast paths, which must agree.
std::string compiled(std::string_view text) {
  Result<Bytes> r = testing::compileBothWays(text);
  if (!r.ok()) return "error: " + r.err->message();
  return hexOf(r.value);
}

struct Case {
  std::string text;
  std::string want;  // hex octets, or "error: " and the message
};

// A hexadecimal literal of `n` octets FF.
std::string ff(size_t n) {
  std::string hex(2 * n + 2, 'f');
  hex.front() = hex.back() = '`';
  return hex;
}

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(compiled(c.text), c.want) << "text: " << c.text;
}

TEST(Compile, GroupsAndLengthModifiers) {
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

TEST(Compile, LengthsOfLargeGroups) {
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

TEST(Compile, GroupErrors) {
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

TEST(Compile, HexLiterals) {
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

TEST(Compile, SymbolsAndTheirOrder) {
  expectAll({
      {"BMPString DATE RELATIVE-OID-IRI UTCTime UTF8String", "1E 1F 1F 1F 24 17 0C"},
      {"NULL {}", "05 00"},
      {"SEQUENCE{}INTEGER{1}", "30 00 02 01 01"},
      {"1#comment", "01"},
      {"INTEGER { -129 }", "02 02 FF 7F"},
      {"0 -0 000 127 128 -128 -129", "00 00 00 7F 00 80 80 FF 7F"},
      {"9223372036854775807", "7F FF FF FF FF FF FF FF"},
      {"-9223372036854775808", "80 00 00 00 00 00 00 00"},
      {"OBJECT_IDENTIFIER { 1.2.840.113549 }", "06 06 2A 86 48 86 F7 0D"},
      {"1.02 01.2 2.4294967215", "2A 2A 8F FF FF FF 7F"},
      {"1.2.4294967295", "2A 8F FF FF FF 7F"},
      {"BOOLEAN { TRUE } FALSE", "01 01 FF 00"},
      {"\n9223372036854775808", "error: line 2: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", "error: line 1: parsing \"-9223372036854775809\": value out of range"},
      {"\n1.2.4294967296", "error: line 2: parsing \"4294967296\": value out of range"},
      {"3.4294967296", "error: line 1: parsing \"4294967296\": value out of range"},
      {"\n0.40", "error: invalid OID"},
      {"1.40", "error: invalid OID"},
      {"3.1", "error: invalid OID"},
      {"2.4294967216", "error: invalid OID"},
      // Object identifiers against each kind of end and next token.
      {"{1.2}[0]1.2`01`1.2\"a\"2.47.00000000000000000000001#c", "01 2A A0 2A 01 2A 61 7F 01"},
      {"SET{OBJECT_IDENTIFIER{2.999.3}}", "31 05 06 03 88 37 03"},
      {"1.2.3x", "error: unrecognized symbol \"1.2.3x\""},
      {"{ 1.2.3.\n}", "error: unrecognized symbol \"1.2.3.\""},
      {"{ 1 }\n2.4294967215.4294967296", "error: line 2: parsing \"4294967296\": value out of range"},
      {"{ 1 }\n1.99999999999999999999", "error: line 2: parsing \"99999999999999999999\": value out of range"},
  });
  // Texts no interpretation accepts, quoted with escapes in the message.
  for (const char* symbol : {"+5", "1.", ".1", "1..2", "-1.2", "true", "True", "TRUEX", "sequence",
                             "u", "]", "abc", "0x10", "1e3", "--1"}) {
    EXPECT_EQ(compiled(std::string("\n") + symbol), std::string("error: unrecognized symbol \"") + symbol + "\"");
  }
  expectAll({
      {"]]", "error: unrecognized symbol \"]\""},
      {"1 U", "error: unrecognized symbol \"U\""},
      {"a\fb", "error: unrecognized symbol \"a\\fb\""},
      {"\v", "error: unrecognized symbol \"\\v\""},
      {std::string("\0", 1), "error: unrecognized symbol \"\\x00\""},
      {"x\"y\"", "error: unrecognized symbol \"x\""},
  });
}

// Characters that do not show, or that reorder what follows them, are
// escaped in every message that quotes a text; printable ones stay, by
// general category.
TEST(Compile, MessagesEscapeWhatIsNotPrintable) {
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

// Every universal type name as a bare symbol, and texts one edit away from
// one, which are names only where the table says so.
TEST(Compile, EveryUniversalNameAndNearMisses) {
  for (const UniversalTag& row : kUniversalTags) {
    const std::string name(row.name);
    std::string lowerFirst = name, prefixed = "X";
    lowerFirst[0] = static_cast<char>(lowerFirst[0] | 0x20);
    prefixed.append(name);
    for (const std::string& text : {name, name + "X", name.substr(0, name.size() - 1), prefixed,
                                    name.substr(1), lowerFirst}) {
      if (text.empty()) continue;
      std::string want = "error: unrecognized symbol " + quote(text);
      if (std::optional<Tag> tag = tagByName(text)) {
        Bytes octets;
        ASSERT_FALSE(appendTag(octets, *tag));
        want = hexOf(octets);
      }
      EXPECT_EQ(compiled(text), want) << text;
    }
  }
}

// Integers of up to 19 digits are read in one pass with a range check of
// their own, longer ones by the full rules; these sit on both sides of those
// limits.
TEST(Compile, IntegersAroundTheOnePassLimits) {
  expectAll({
      {"999999999999999999", "0D E0 B6 B3 A7 63 FF FF"},
      {"-999999999999999999", "F2 1F 49 4C 58 9C 00 01"},
      {"1234567890123456789", "11 22 10 F4 7D E9 81 15"},
      {"-9223372036854775808", "80 00 00 00 00 00 00 00"},
      {"000000000000000001", "01"},
      {"0000000000000000001", "01"},
      {"00000000000000000001", "01"},
      {"-0009223372036854775807", "80 00 00 00 00 00 00 01"},
      {"-000000000000000000", "00"},
      {"1000000000000000000", "0D E0 B6 B3 A7 64 00 00"},
      {"9223372036854775808", "error: line 1: parsing \"9223372036854775808\": value out of range"},
      {"9999999999999999999", "error: line 1: parsing \"9999999999999999999\": value out of range"},
      {"99999999999999999999", "error: line 1: parsing \"99999999999999999999\": value out of range"},
      {"12345678901234567x", "error: unrecognized symbol \"12345678901234567x\""},
      {"-12345678901234567-", "error: unrecognized symbol \"-12345678901234567-\""},
      {"-", "error: unrecognized symbol \"-\""},
  });
}

// Numbers of every length up to 19 digits, with every kind of end, where
// eight or more bytes follow and where fewer do.
TEST(Compile, NumbersOfEveryLengthAndEnd) {
  const std::string all = "1234567890987654321";
  for (size_t length = 1; length <= all.size(); ++length) {
    for (const char* sign : {"", "-"}) {
      const std::string number = sign + all.substr(0, length);
      Bytes octets;
      appendInteger(octets, std::stoll(number));
      const std::string want = hexOf(octets);
      for (const std::string end : {"", " ", "\n", "#\n", "{}", "        ", "\t\t\t\t\t\t\t\t\t"}) {
        // Inside a group, so that the closing brace ends the number too.
        const std::string got = compiled("{" + number + end + "}");
        EXPECT_EQ(got.substr(got.find(' ') + 1), end == "{}" ? want + " 00" : want) << number + end;
      }
      for (const std::string end : {"x", "\xB5", ".", "-", "0x", "/", ":"}) {
        const std::string text = number + end + "        ";
        EXPECT_EQ(compiled(text), "error: unrecognized symbol " + quote(number + end)) << text;
      }
    }
  }
}

// Groups of one integer are closed as soon as they are read; groups that only
// begin like one, and the lines of errors after them, are as for any group.
TEST(Compile, GroupsOfOneInteger) {
  expectAll({
      {"{5}", "01 05"},
      {"{ -5 }", "01 FB"},
      {"{ \t\r\n 128 \n\n }", "02 00 80"},
      {"INTEGER { -9223372036854775808 }", "02 08 80 00 00 00 00 00 00 00"},
      {"{ 5 6 }", "02 05 06"},
      {"{ 5 {} }", "02 05 00"},
      {"{ 5 # one\n }", "01 05"},
      {"{ 5 TRUE }", "02 05 FF"},
      {"{ 5 }{ 6 }", "01 05 01 06"},
      {"{ 1.2 }", "01 2A"},
      {"{ 99999999999999999999 }", "error: line 1: parsing \"99999999999999999999\": value out of range"},
      {"{\n5\n}\n}", "error: line 4: unmatched '}'"},
      {"{ 5 }\n{ 1 2 }\n\n{ 1 }x", "error: unrecognized symbol \"x\""},
      {"{ 5 }\n{ 1 2 }\n\n{ 9223372036854775808 }", "error: line 4: parsing \"9223372036854775808\": value out of range"},
      {"{\n{ 5 }\n", "error: line 1: unmatched '{'"},
      {"indefinite { 5 }", "80 05 00 00"},
      {"long-form:2 { 5 }", "82 00 01 05"},
  });
}

TEST(Compile, TagExpressions) {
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

TEST(Compile, QuotedStrings) {
  expectAll({
      {"\"\" u\"\" U\"\"", ""},
      {"\"a#b\"", "61 23 62"},
      {"\"\\x00\\n\\\"\\\\\"", "00 0A 22 5C"},
      {"\"\\xff\\xFF\\u00FF\\U000000FF\"", "FF FF FF FF"},
      {"\"\xC3\xA9\xFF\"", "C3 A9 FF"},
      {"\"a\nb\"", "61 0A 62"},
      {"\"\\u0100\"", "error: line 1: illegal escape for quoted string"},
      {"\"a\n\\UFFFFFFFF\"", "error: line 2: illegal escape for quoted string"},
      {"\"\\t\"", "error: line 1: unknown escape sequence \\t"},
      {"\"a\\\nb\"", "error: line 1: unknown escape sequence \\\n"},
      {"\"\\\xE9\"", "error: line 1: unknown escape sequence \\\xC3\xA9"},
      {"\"\\", "error: line 1: expected escape character"},
      {"\"\\x4\"", "error: line 1: invalid hexadecimal digit U+0022 '\"'"},
      {"\"\\x4", "error: line 1: unfinished escape sequence"},
      {"\"\\u12\"   ", "error: line 1: invalid hexadecimal digit U+0022 '\"'"},
      {"\"\\U1234", "error: line 1: unfinished escape sequence"},
      {"\n\"abc\n\n", "error: line 2: unmatched \""},
      {"u\"\\\"", "error: line 1: unmatched \""},
      // Between other tokens, where quoted strings without escapes are
      // copied at once, and the lines counted after them.
      {"{\"a\nb\" 1 \"\"}\"c\"", "04 61 0A 62 01 63"},
      {"{ \"a\n\n\" }\n}", "error: line 4: unmatched '}'"},
      {"{ \"a\n\\\\\n\" }\n}", "error: line 4: unmatched '}'"},
      {"{ 1 \"a\n\\q\" }", "error: line 2: unknown escape sequence \\q"},
      {"{ 1 \"a\n\n", "error: line 1: unmatched \""},
      {"SEQUENCE { \"#[`{\" \"\xFF\\x00\" }", "30 06 23 5B 60 7B FF 00"},
  });
}

TEST(Compile, UnicodeStrings) {
  expectAll({
      {"BMPString { u\"hi\" }", "1E 04 00 68 00 69"},
      {"u\"\xC3\xA9\" U\"\xC3\xA9\" U\"A\"", "00 E9 00 00 00 E9 00 00 00 41"},
      {"u\"\\U0001F600\" u\"\xF0\x9F\x98\x80\"", "D8 3D DE 00 D8 3D DE 00"},
      {"U\"\\U0001F600\"", "00 01 F6 00"},
      {"u\"\\uD83D\\uDE00\" u\"\\uD800\" U\"\\uD800\"", "D8 3D DE 00 D8 00 00 00 D8 00"},
      {"u\"\\U00110000\\UFFFFFFFF\"", "FF FD FF FD FF FD FF FD"},
      {"U\"\\UFFFFFFFF\\U00110000\"", "FF FF FF FF 00 11 00 00"},
      {"u\"\xEF\xBF\xBD\" U\"\xEF\xBF\xBD\"", "FF FD 00 00 FF FD"},
      {"u\"\n\" U\"\n\"", "00 0A 00 00 00 0A"},
      {"u\"\\x41\\n\"", "00 41 00 0A"},
      {"u\"\xFF\"", "error: line 1: invalid UTF-8"},
      {"U\"a\n\n\xED\xA0\x80\"", "error: line 3: invalid UTF-8"},
      {"u\"\xC3", "error: line 1: invalid UTF-8"},
      {"u\"\xC3\"", "error: line 1: invalid UTF-8"},
      {"u\"\xC0\x80\"", "error: line 1: invalid UTF-8"},
      {"u\"\xF4\x90\x80\x80\"", "error: line 1: invalid UTF-8"},
      {"U\"\x80\"", "error: line 1: invalid UTF-8"},
      {"u\"\n\\q\"", "error: line 2: unknown escape sequence \\q"},
      {"u\"abc", "error: line 1: unmatched \""},
  });
}

// Every kind of character, escape and fault at every place of a 16-byte
// block and around the end of a 256-byte run of plain characters, after
// plain ASCII and after characters of every length, in both widths. The
// octets come from appendUTF16/appendUTF32 of the code points, the errors
// with their lines.
TEST(Compile, UnicodeStringsAtEveryPlace) {
  struct Piece {
    std::string text;
    std::vector<uint32_t> codePoints;  // what it stands for, when it is no fault
    std::string error;                 // else the message, after "line N: "
    int lineFeeds = 0;                 // before the fault
  };
  const std::vector<Piece> pieces = {
      {"", {}, ""},
      {"\xC3\xA9", {0xE9}, ""},
      {"\xE2\x82\xAC", {0x20AC}, ""},
      {"\xF0\x9F\x98\x80", {0x1F600}, ""},
      {"\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xC2\x80\x7F\x01", {0x10FFFF, 0xFFFD, 0x80, 0x7F, 0x01}, ""},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80", {0x800, 0xD7FF, 0xE000, 0x10000}, ""},
      {"\n", {0x0A}, ""},
      {"\r\t#{}`[", {0x0D, 0x09, '#', '{', '}', '`', '['}, ""},
      {"\\x41\\\"\\\\\\n\\u00E9", {0x41, 0x22, 0x5C, 0x0A, 0xE9}, ""},
      {"\xC3\xA9\n\xE2\x82\xAC", {0xE9, 0x0A, 0x20AC}, ""},
      {"\xFF", {}, "invalid UTF-8"},
      {"\x80", {}, "invalid UTF-8"},
      {"\xC3" "a", {}, "invalid UTF-8"},
      {"\xC0\x80", {}, "invalid UTF-8"},
      {"\xE0\x9F\xBF", {}, "invalid UTF-8"},
      {"\xED\xA0\x80", {}, "invalid UTF-8"},
      {"\xE2\x82" "a", {}, "invalid UTF-8"},
      {"\xF0\x8F\xBF\xBF", {}, "invalid UTF-8"},
      {"\xF4\x90\x80\x80", {}, "invalid UTF-8"},
      {"\xF0\x9F\x98" "a", {}, "invalid UTF-8"},
      {"\xF5\x80\x80\x80", {}, "invalid UTF-8"},
      {"\xE2\x82\xAC\n\n\xC3", {}, "invalid UTF-8", 2},
      {"\n\\q", {}, "unknown escape sequence \\q", 1},
      {"\\x4g", {}, "invalid hexadecimal digit U+0067 'g'"},
      {"\\U0010FFFF\\uD800\\UFFFFFFFF\\n\\\\", {0x10FFFF, 0xD800, 0xFFFFFFFF, 0x0A, 0x5C}, ""},
      {"\\u12\"4", {}, "invalid hexadecimal digit U+0022 '\"'"},
      {"\\x41\n\\N", {}, "unknown escape sequence \\N", 1},
  };
  // The characters before the piece: ASCII, or characters of every length.
  const std::vector<std::pair<std::string, uint32_t>> ascii = {{"a", 'a'}, {" ", ' '}, {"Z", 'Z'}, {"~", '~'}};
  const std::vector<std::pair<std::string, uint32_t>> mixed = {
      {"a", 'a'}, {"\xC3\xA9", 0xE9}, {"\xE4\xB8\xAD", 0x4E2D}, {"\xF0\x9F\x94\x90", 0x1F510}};
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 40; ++n) counts.push_back(n);
  for (size_t n = 236; n <= 264; ++n) counts.push_back(n);
  for (const char form : {'u', 'U'}) {
    void (*const write)(Bytes&, uint32_t) = form == 'u' ? appendUTF16 : appendUTF32;
    for (const auto* before : {&ascii, &mixed}) {
      for (const size_t count : counts) {
        for (const Piece& piece : pieces) {
          for (const bool cut : {false, true}) {  // the text ends with the piece
            const bool firstLine = count % 3 != 0;
            std::string text = firstLine ? "SEQUENCE { " : "\n{ ";
            text += form;
            text += '"';
            Bytes want;
            for (size_t k = 0; k < count; ++k) {
              const auto& [chars, cp] = (*before)[k % before->size()];
              text += chars;
              write(want, cp);
            }
            text += piece.text;
            for (uint32_t cp : piece.codePoints) write(want, cp);
            const int line = firstLine ? 1 : 2;
            std::string expected;
            if (!piece.error.empty()) {
              expected = "error: line " + std::to_string(line + piece.lineFeeds) + ": " + piece.error;
            } else if (cut) {
              expected = "error: line " + std::to_string(line) + ": unmatched \"";
            } else {
              text += "z\" }";
              write(want, 'z');
              Bytes whole;
              if (firstLine) whole.push_back(0x30);
              appendLength(whole, static_cast<int64_t>(want.size()), 0);
              whole.insert(whole.end(), want.begin(), want.end());
              expected = testing::hexOf(whole);
            }
            ASSERT_EQ(compiled(text), expected) << "text: " << text;
          }
        }
      }
    }
  }
}

// transcodeRun, with vectors and with the 64-bit words of other targets,
// called over and over as parseUnicodeString does, against the character
// loop it stands for: decodeUTF8 and appendUTF16/appendUTF32, and
// parseEscapeSequence for the escapes that decode, up to the first quote,
// line feed, ill-formed sequence or escape that does not decode. The texts
// are made of runs of ASCII, of characters of every length and of escapes,
// with stops and faults between them.
TEST(FastPaths, TranscodeRunsAgreeWithTheCharacterLoop) {
  static const char* const pieces[] = {
      "abcdefghijklmnop", "0123456789", " ", "~\x7F\x01", "\xC3\xA9", "\xDF\xBF", "\xE4\xB8\xAD",
      "\xEF\xBF\xBF", "\xED\x9F\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\\n", "\\\"", "\\\\",
      "\\x41", "\\xfF", "\\u00e9", "\\uD83D", "\\U0010FFFF", "\\U00110000", "\\UFFFFFFFF",
      // stops and faults from here on
      "\"", "\\", "\n", "\xFF", "\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC3", "\xF0\x9F", "\\x4", "\\u12g4", "\\U0010FFF", "\\q", "\\\n", "\\N", "\\X41"};
  constexpr size_t kGood = 21;
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const size_t count = rng() % 120;
    for (size_t k = 0; k < count; ++k) {
      const size_t p = rng() % std::size(pieces);
      // Stops and faults rarely, so that runs get long.
      text += pieces[p >= kGood && rng() % 8 != 0 ? rng() % kGood : p];
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (const int width : {2, 4}) {
      Bytes want;
      size_t stop = 0;
      while (stop < text.size()) {
        const char c = text[stop];
        uint32_t cp = 0;
        int n = c == '"' || c == '\\' || c == '\n' ? 0 : decodeUTF8(text.substr(stop), cp);
        if (c == '\\') {
          // The escape as the scanner reads it, where it decodes.
          Scanner s = Scanner(std::string_view(text).substr(stop));
          const Result<uint32_t> r = s.parseEscapeSequence();
          if (r.ok()) n = static_cast<int>(s.offset()), cp = r.value;
        }
        if (n == 0) break;
        (width == 2 ? appendUTF16 : appendUTF32)(want, cp);
        stop += static_cast<size_t>(n);
      }
      for (const bool vectors : {true, false}) {
        Bytes got;
        size_t at = 0;
        while (at < text.size()) {
          uint8_t run[kStringChunkRoom];
          size_t written = 0;
          const size_t n =
              width == 2 ? (vectors ? transcodeRun<2>(in + at, text.size() - at, run, written)
                                    : transcodeRunWith<2, false>(in + at, text.size() - at, run, written))
                         : (vectors ? transcodeRun<4>(in + at, text.size() - at, run, written)
                                    : transcodeRunWith<4, false>(in + at, text.size() - at, run, written));
          if (n == 0) break;
          got.insert(got.end(), run, run + written);
          at += n;
        }
        ASSERT_EQ(at, stop) << "width " << width << (vectors ? "" : ", words") << ", text " << quote(text);
        ASSERT_EQ(got, want) << "width " << width << (vectors ? "" : ", words") << ", text " << quote(text);
      }
    }
  }
}

// putUnits against appendUTF16/appendUTF32 at every boundary of the forms
// and through the whole 32-bit range.
TEST(FastPaths, PutUnitsAgreesWithTheWriters) {
  std::vector<uint32_t> values = {0,       0x7F,     0x80,     0xD7FF,   0xD800,     0xDBFF,     0xDC00,
                                  0xDFFF,  0xE000,   0xFFFD,   0xFFFF,   0x10000,    0x1F600,    0x10FFFF,
                                  0x110000, 0x1FFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  for (uint64_t v = 1; v <= 0xFFFFFFFF; v = v * 3 + 1) values.push_back(static_cast<uint32_t>(v));
  for (const uint32_t v : values) {
    Bytes want16, want32;
    appendUTF16(want16, v);
    appendUTF32(want32, v);
    uint8_t got16[4], got32[4];
    const size_t n16 = putUnits<2>(got16, v), n32 = putUnits<4>(got32, v);
    EXPECT_EQ(Bytes(got16, got16 + n16), want16) << std::hex << v;
    EXPECT_EQ(Bytes(got32, got32 + n32), want32) << std::hex << v;
  }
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

TEST(Compile, DeepNestingNeedsNoCallStack) {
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
