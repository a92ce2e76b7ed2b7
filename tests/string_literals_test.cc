// String literals: quoted strings, UTF-16 and UTF-32 strings and their
// escapes, through whole source texts.
#include "ber/writer.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "base/text.h"

namespace tagsmith {
namespace {

using testing::compiled;
using testing::expectAll;
using testing::hexOf;

TEST(StringLiterals, QuotedStrings) {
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

TEST(StringLiterals, UnicodeStrings) {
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
TEST(StringLiterals, UnicodeStringsAtEveryPlace) {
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

}  // namespace
}  // namespace tagsmith
