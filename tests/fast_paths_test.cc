// The fast paths of the compiler (fast_paths.h): each one alone, at the
// limits of what it takes, and whole texts compiled with and without them.
#include "compile/fast_paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ber/writer.h"
#include "test_util.h"
#include "base/text.h"

namespace tagsmith {
namespace {

using testing::compiled;
using testing::expectAll;
using testing::hexOf;

// A hexadecimal literal of `n` octets 00.
std::string zeros(size_t n) {
  std::string hex(2 * n + 2, '0');
  hex.front() = hex.back() = '`';
  return hex;
}

TEST(FastPaths, AgreeWithTheGeneralPaths) {
  const std::vector<std::string> texts = {
      // compileCommonRun: blanks, names, strings and literals, and where it
      // hands over to the scanner.
      "SEQUENCE { NULL {} OCTET_STRING { \"abc\" `0102` } }",
      "\tSET\r\n{\n} # a comment ends the run\nBOOLEAN { TRUE }",
      "UTF8String { \"two\nlines\" } INTEGER { 1 }",
      "OCTET_STRING { \"an \\\"escape\\\"\" } \"unclosed",
      "`0g` INTEGER { 1 }",
      "`abc`",
      "U\"A\" Unknown",
      "[0] { SEQUENCE { } }",
      // readSimpleInteger: 19 digits and more, signs, leading zeros, and a
      // symbol that goes on after the digits.
      "9223372036854775807 -9223372036854775808 9223372036854775808 -9223372036854775809",
      "1234567890123456789 12345678901234567890 00000000000000000000007 -0 - -x 5x 5.",
      "12345678{ 123456789}",
      // readSimpleOID: arcs at their limits, and the forms it leaves to the
      // general path.
      "1.2.840.113549 2.4294967215 2.4294967216 0.39 0.40 1.40 3.1",
      "4294967295.1 1.4294967296 1..2 1.2. .1 1.2x 2.999.4294967295",
      // The { n } shortcut: blanks, bounds and what is no such group.
      "INTEGER {5} INTEGER {\n-129\n} INTEGER { 9223372036854775807 } { -9223372036854775808 }",
      "INTEGER { 9223372036854775808 } { 5 6 } { 5x } { 1.2 } { - } { 5",
      // closeShortGroup: 127 octets and 128, modifiers, deferred groups.
      std::string("{") + zeros(127) + "} {" + zeros(128) + "}",
      "long-form:1 { 1 } indefinite { 2 } SEQUENCE indefinite { { 3 } }",
      std::string("{ {") + zeros(300) + "} 1 } { { { } } }",
      // Errors found where the run stops, and their places.
      "SEQUENCE {\n INTEGER { 1 }\n SET {\n",
      "{ 1 } }\n}",
      "INTEGER { 1 }\n\n99999999999999999999",
      "1.2.840\n3.1",
      "u\"\\x0\"",
  };
  for (const std::string& text : texts) testing::compileBothWays(text);
}

TEST(FastPaths, ReadSimpleIntegerTakesWhatSurelyFits) {
  struct Case {
    std::string text;
    size_t end;  // 0: left to the general path
    int64_t value;
  };
  const std::vector<Case> cases = {
      {"0", 1, 0},
      {"-0", 2, 0},
      {"42}", 2, 42},
      {"-129 ", 4, -129},
      {"123456789", 9, 123456789},
      {"9223372036854775807", 19, INT64_MAX},
      {"-9223372036854775808", 20, INT64_MIN},
      {"9223372036854775808", 0, 0},
      {"0000000000000000001", 19, 1},
      {"00000000000000000001", 0, 0},  // 20 digits: the general path
      {"-", 0, 0},
      {"5x", 0, 0},
      {"5.1", 0, 0},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    size_t digitsEnd = 0;
    EXPECT_EQ(readSimpleInteger(c.text.data(), c.text.size(), 0, value, digitsEnd), c.end) << c.text;
    if (c.end != 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(FastPaths, ReadSimpleOIDTakesWhatSurelyEncodes) {
  struct Case {
    std::string text;
    size_t end;  // 0: left to the general path, with nothing appended
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"1.2.840.113549", 14, "2A 86 48 86 F7 0D"},
      {"2.4294967215 ", 12, "8F FF FF FF 7F"},
      {"0.39}", 4, "27"},
      {"2.4294967216", 0, ""},
      {"0.40", 0, ""},
      {"3.1", 0, ""},
      {"1", 0, ""},
      {"1..2", 0, ""},
      {"1.2.", 0, ""},
      {"1.2x", 0, ""},
      {"1.2.4294967296", 0, ""},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(readSimpleOID(c.text.data(), c.text.size(), 0, out), c.end) << c.text;
    EXPECT_EQ(hexOf(out), c.hex) << c.text;
  }
}

TEST(FastPaths, CommonRunStopsWhereTheScannerTakesOver) {
  struct Case {
    std::string text;
    size_t consumed;  // up to the end of the last token compiled
    std::string hex;  // what it wrote, length octets of closed groups included
    size_t open;      // groups left open
  };
  const std::vector<Case> cases = {
      {"SEQUENCE { INTEGER { 5 } } ", 26, "30 03 02 01 05", 0},
      {"SEQUENCE { TRUE }", 10, "30", 1},
      {"{ 1.2 \"x\" `ff` }", 16, "03 2A 78 FF", 0},
      {"{ 1 } }", 5, "01 01", 0},  // a } with no open group is the scanner's
      {"indefinite { }", 0, "", 0},
      {"INTEGER { FALSE }", 9, "02", 1},
  };
  for (const Case& c : cases) {
    Bytes out, side;
    std::vector<LengthSlot> slots;
    std::vector<OpenGroup> open;
    EXPECT_EQ(compileCommonRun(c.text, 0, out, side, slots, open), c.consumed) << c.text;
    EXPECT_EQ(hexOf(out), c.hex) << c.text;
    EXPECT_EQ(open.size(), c.open) << c.text;
  }
}

TEST(FastPaths, CloseShortGroupTakesOnlyShortPlainGroups) {
  struct Case {
    size_t contents;   // octets in the buffer
    int64_t longForm;  // of the group
    bool deferred;     // a closed group inside waits for the final pass
    bool closed;
  };
  const std::vector<Case> cases = {
      {0, 0, false, true},
      {127, 0, false, true},
      {128, 0, false, false},
      {1, 1, false, false},
      {1, kIndefinite, false, false},
      {1, 0, true, false},
  };
  for (const Case& c : cases) {
    Bytes out(3, 0xAA), side;
    std::vector<LengthSlot> slots;
    std::vector<OpenGroup> open;
    openGroupAt(open, slots, out, side, 1, 0, c.longForm);
    if (c.deferred) slots.push_back(LengthSlot{out.size(), 1 << 8 | 1});
    out.resize(out.size() + c.contents, 0x55);
    const Bytes before = out;
    EXPECT_EQ(closeShortGroup(out, slots, open), c.closed) << c.contents;
    if (!c.closed) {
      EXPECT_EQ(out, before);
      EXPECT_EQ(open.size(), 1u);
      continue;
    }
    EXPECT_EQ(out.size(), before.size() + 1);
    EXPECT_EQ(out[3], c.contents);
    EXPECT_TRUE(open.empty() && slots.empty());
  }
}

// Integers of up to 19 digits are read in one pass with a range check of
// their own, longer ones by the full rules; these sit on both sides of those
// limits.
TEST(FastPaths, IntegersAroundTheOnePassLimits) {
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
TEST(FastPaths, NumbersOfEveryLengthAndEnd) {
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
TEST(FastPaths, GroupsOfOneInteger) {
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

}  // namespace
}  // namespace tagsmith
