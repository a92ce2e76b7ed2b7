// The fast paths of the compiler (fast_paths.h): each one alone, and whole
// texts compiled with and without them.
#include "fast_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace tagsmith {
namespace {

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

}  // namespace
}  // namespace tagsmith
