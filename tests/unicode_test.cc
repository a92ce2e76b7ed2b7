// isPrintable: the general categories, case by case and against the whole
// Unicode Character Database when it is installed.
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tagsmith {
namespace {

TEST(Unicode, PrintableFollowsTheGeneralCategories) {
  struct Case {
    uint32_t codePoint;
    bool printable;
    const char* category;
  };
  const Case cases[] = {
      {'A', true, "Lu"},
      {0x00E9, true, "Ll é"},
      {0x01C5, true, "Lt"},
      {0x02B0, true, "Lm"},
      {0x0416, true, "Lu Ж"},
      {0x03C0, true, "Ll π"},
      {0x6F22, true, "Lo 漢, inside a First/Last range"},
      {0x3400, true, "Lo, first of a range"},
      {0x323AF, true, "Lo, last of a range"},
      {0xD7A3, true, "Lo, last Hangul syllable"},
      {0x0301, true, "Mn"},
      {0x0903, true, "Mc"},
      {0x20DD, true, "Me"},
      {0xFE0F, true, "Mn variation selector"},
      {0xE01EF, true, "Mn, the last printable code point"},
      {'7', true, "Nd"},
      {0x2160, true, "Nl"},
      {0x00B2, true, "No"},
      {'-', true, "Pd"},
      {0x00A1, true, "Po"},
      {0x3001, true, "Po"},
      {'$', true, "Sc"},
      {0x20AC, true, "Sc €"},
      {0x00A9, true, "So"},
      {0x1F600, true, "So emoji"},
      {' ', true, "Zs, the one printable separator"},
      {0x00A0, false, "Zs no-break space"},
      {0x1680, false, "Zs"},
      {0x2000, false, "Zs"},
      {0x3000, false, "Zs ideographic space"},
      {0x2028, false, "Zl"},
      {0x2029, false, "Zp"},
      {0x0000, false, "Cc"},
      {0x001F, false, "Cc"},
      {0x007F, false, "Cc"},
      {0x0085, false, "Cc"},
      {0x009F, false, "Cc"},
      {0x00AD, false, "Cf soft hyphen"},
      {0x061C, false, "Cf"},
      {0x180E, false, "Cf"},
      {0x200B, false, "Cf zero-width space"},
      {0x200F, false, "Cf"},
      {0x202A, false, "Cf"},
      {0x202E, false, "Cf right-to-left override"},
      {0x2060, false, "Cf"},
      {0x206F, false, "Cf"},
      {0xFEFF, false, "Cf byte-order mark"},
      {0xE0001, false, "Cf language tag"},
      {0xE007F, false, "Cf"},
      {0xE000, false, "Co"},
      {0xF8FF, false, "Co"},
      {0xF0000, false, "Co"},
      {0x10FFFD, false, "Co"},
      {0xD800, false, "Cs"},
      {0xDFFF, false, "Cs"},
      {0x0378, false, "Cn"},
      {0xFDD0, false, "Cn noncharacter"},
      {0xFFFE, false, "Cn noncharacter"},
      {0xFFFF, false, "Cn noncharacter"},
      {0x1FFFF, false, "Cn noncharacter"},
      {0x40000, false, "Cn"},
      {0xE01F0, false, "Cn, just after the last printable code point"},
      {0x10FFFF, false, "Cn noncharacter"},
      {0x110000, false, "beyond Unicode"},
      {0xFFFFFFFF, false, "beyond Unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPrintable(c.codePoint), c.printable) << std::hex << "U+" << c.codePoint << " " << c.category;
  }
}

// Every code point from U+0000 to U+10FFFF against the general category that
// UnicodeData.txt gives it, read here on its own: one line per code point,
// or two lines "<..., First>" and "<..., Last>" for a whole range; code points
// on no line are unassigned.
TEST(Unicode, PrintableMatchesTheDatabase) {
  std::ifstream data(TAGSMITH_UNICODE_DATA);
  if (!data) GTEST_SKIP() << TAGSMITH_UNICODE_DATA << " is not installed";
  std::vector<char> printable(0x110000, 0);
  std::string line;
  uint32_t first = 0;
  int ranges = 0;
  while (std::getline(data, line)) {
    if (line.empty()) continue;
    const size_t nameEnd = line.find(';', line.find(';') + 1);
    ASSERT_NE(nameEnd, std::string::npos) << line;
    const uint32_t cp = static_cast<uint32_t>(std::stoul(line, nullptr, 16));
    ASSERT_LE(cp, 0x10FFFFu) << line;
    const std::string name = line.substr(line.find(';') + 1, nameEnd - line.find(';') - 1);
    const char major = line[nameEnd + 1];
    const char value = major == 'L' || major == 'M' || major == 'N' || major == 'P' || major == 'S' || cp == 0x20;
    if (name.ends_with(", First>")) {
      first = cp;
    } else if (name.ends_with(", Last>")) {
      for (uint32_t c = first; c <= cp; ++c) printable[c] = value;
      ++ranges;
    } else {
      printable[cp] = value;
    }
  }
  ASSERT_GT(ranges, 10) << "the ranges of the database were not read";
  int wrong = 0;
  for (uint32_t cp = 0; cp <= 0x10FFFF && wrong < 10; ++cp) {
    if (isPrintable(cp) != (printable[cp] != 0)) {
      ADD_FAILURE() << std::hex << "U+" << cp << ": the table is of Unicode " << unicodeVersion()
                    << "; regenerate it with tools/gen_unicode_table.py";
      ++wrong;
    }
  }
}

}  // namespace
}  // namespace tagsmith
