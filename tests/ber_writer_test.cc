// Identifier, length, integer, object identifier and code unit octets.
#include "ber/writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "ber/tag.h"
#include "test_util.h"

namespace tagsmith {
namespace {

using testing::hexOf;
using testing::repeatHex;

TEST(Base128, MinimalAndForcedCounts) {
  struct Case {
    uint32_t value;
    int64_t length;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, "00"},
      {127, 0, "7F"},
      {128, 0, "81 00"},
      {200, 0, "81 48"},
      {16384, 0, "81 80 00"},
      {4294967295u, 0, "8F FF FF FF 7F"},
      {5, 2, "80 05"},
      {0, 3, "80 80 00"},
      {4294967295u, 5, "8F FF FF FF 7F"},
      // Groups wholly above bit 31 are 0x80, never a repeat of the low bits.
      {4294967295u, 7, "80 80 8F FF FF FF 7F"},
      {1, 9, "80 80 80 80 80 80 80 80 01"},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_FALSE(appendBase128WithLength(out, c.value, c.length)) << c.value;
    EXPECT_EQ(hexOf(out), c.want) << c.value << " length " << c.length;
  }
}

TEST(Base128, ForcedCountBelowMinimumFails) {
  Bytes out{0xAA};
  MaybeError err = appendBase128WithLength(out, 4294967295u, 4);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "length override of 4 is too small, need at least 5 bytes");
  err = appendBase128WithLength(out, 200, 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "length override of 1 is too small, need at least 2 bytes");
}

TEST(Base128, ForcedCountBeyondMemoryFailsCleanly) {
  Bytes out;
  MaybeError err = appendBase128WithLength(out, 0, INT64_MAX);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "length override of 9223372036854775807 needs more memory than there is");
  EXPECT_TRUE(out.empty());
}

TEST(Tag, IdentifierOctets) {
  struct Case {
    Tag tag;
    const char* want;
  };
  const Case cases[] = {
      {{kClassApplication, 1, true, 0}, "61"},
      {{kClassContextSpecific, 0, true, 0}, "A0"},
      {{kClassContextSpecific, 0, false, 0}, "80"},
      {{kClassUniversal, 16, true, 0}, "30"},
      {{kClassContextSpecific, 30, true, 0}, "BE"},
      {{kClassContextSpecific, 31, true, 0}, "BF 1F"},
      {{kClassApplication, 31, false, 0}, "5F 1F"},
      {{kClassUniversal, 31, false, 0}, "1F 1F"},
      {{kClassUniversal, 16, true, 1}, "3F 10"},
      {{kClassUniversal, 16, true, 2}, "3F 80 10"},
      {{kClassContextSpecific, 0, true, 1}, "BF 00"},
      {{kClassPrivate, 5, true, 2}, "FF 80 05"},
      {{kClassPrivate, 4294967295u, true, 0}, "FF 8F FF FF FF 7F"},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_FALSE(appendTag(out, c.tag)) << c.want;
    EXPECT_EQ(hexOf(out), c.want);
  }
}

TEST(Tag, UniversalNames) {
  EXPECT_EQ(kUniversalTags.size(), 33u);
  for (const UniversalTag& row : kUniversalTags) {
    std::optional<Tag> tag = tagByName(row.name);
    ASSERT_TRUE(tag) << row.name;
    EXPECT_EQ(*tag, (Tag{kClassUniversal, row.number, row.constructed, 0}));
    EXPECT_EQ(row.constructed, row.name == "SEQUENCE" || row.name == "SET") << row.name;
  }
  for (const char* missing : {"sequence", "SEQUENCE ", "", "UNIVERSAL", "CONTEXT"})
    EXPECT_FALSE(tagByName(missing)) << missing;
}

TEST(Length, ShortLongAndForcedForms) {
  struct Case {
    int64_t length, longForm;
    std::string want;
  };
  const Case cases[] = {
      {0, 0, "00"},
      {127, 0, "7F"},
      {128, 0, "81 80"},
      {200, 0, "81 C8"},
      {256, 0, "82 01 00"},
      {65536, 0, "83 01 00 00"},
      {INT64_MAX, 0, "88 7F FF FF FF FF FF FF FF"},
      {0, 1, "81 00"},
      {5, 2, "82 00 05"},
      {5, 9, "89 " + repeatHex("00", 8) + " 05"},
      {0, 127, "FF " + repeatHex("00", 127)},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_FALSE(appendLength(out, c.length, c.longForm)) << c.length;
    EXPECT_EQ(hexOf(out), c.want) << c.length << " / " << c.longForm;
  }
}

TEST(Length, OverrideErrors) {
  Bytes out;
  MaybeError err = appendLength(out, 256, 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "length override of 1 too small, need at least 2 bytes");
  // "too large" is tested before "too small".
  err = appendLength(out, INT64_MAX, 128);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "length override too large");
}

TEST(Integer, MinimalTwosComplement) {
  struct Case {
    int64_t value;
    const char* want;
  };
  const Case cases[] = {
      {0, "00"},          {7, "07"},          {127, "7F"},
      {128, "00 80"},     {255, "00 FF"},     {256, "01 00"},
      {-1, "FF"},         {-128, "80"},       {-129, "FF 7F"},
      {-257, "FE FF"},    {32768, "00 80 00"},
      {INT64_MAX, "7F FF FF FF FF FF FF FF"},
      {INT64_MIN, "80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    Bytes out;
    appendInteger(out, c.value);
    EXPECT_EQ(hexOf(out), c.want) << c.value;
  }
}

// On both sides of every octet boundary the octets read back as the value
// (big-endian, sign-extended) and no leading octet could be dropped.
TEST(Integer, EveryOctetBoundary) {
  std::vector<int64_t> values{INT64_MAX, INT64_MIN};
  for (int bit = 0; bit < 63; ++bit) {
    const int64_t p = int64_t{1} << bit;
    for (int64_t v : {p - 1, p, p + 1}) {
      values.push_back(v);
      values.push_back(-v);
      values.push_back(-v - 1);
    }
  }
  for (int64_t v : values) {
    Bytes out;
    appendInteger(out, v);
    ASSERT_TRUE(!out.empty() && out.size() <= 8) << v;
    uint64_t back = out[0] >= 0x80 ? ~uint64_t{0} : 0;
    for (uint8_t o : out) back = back << 8 | o;
    EXPECT_EQ(static_cast<int64_t>(back), v);
    if (out.size() > 1) {
      EXPECT_FALSE(out[0] == 0x00 && out[1] < 0x80) << v;
      EXPECT_FALSE(out[0] == 0xFF && out[1] >= 0x80) << v;
    }
  }
}

TEST(ObjectIdentifier, ArcRules) {
  struct Case {
    std::vector<uint32_t> arcs;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {{0, 0}, "00"},
      {{0, 39}, "27"},
      {{1, 2}, "2A"},
      {{2, 40}, "78"},
      {{2, 999}, "88 37"},
      {{2, 5, 4, 3}, "55 04 03"},
      {{1, 2, 840, 113549}, "2A 86 48 86 F7 0D"},
      {{1, 3, 6, 1, 4, 1, 311}, "2B 06 01 04 01 82 37"},
      {{2, 4294967215u}, "8F FF FF FF 7F"},
      {{1, 2, 4294967295u}, "2A 8F FF FF FF 7F"},
      {{1}, nullptr},
      {{1, 40}, nullptr},
      {{0, 40}, nullptr},
      {{3, 1}, nullptr},
      {{2, 4294967216u}, nullptr},  // 40 * 2 + second wraps around
  };
  for (const Case& c : cases) {
    Bytes out{0xAA};
    const bool ok = appendObjectIdentifier(out, c.arcs);
    EXPECT_EQ(ok, c.want != nullptr) << c.arcs.size();
    if (ok) {
      EXPECT_EQ(hexOf(out), std::string("AA ") + c.want);
    } else {
      EXPECT_EQ(hexOf(out), "AA");  // nothing appended
    }
  }
}

TEST(CodeUnits, UTF16AndUTF32Writers) {
  struct Case {
    uint32_t r;
    const char* utf16;
    const char* utf32;
  };
  const Case cases[] = {
      {0x41, "00 41", "00 00 00 41"},
      {0xE9, "00 E9", "00 00 00 E9"},
      {0xD800, "D8 00", "00 00 D8 00"},  // lone surrogates are written as they are
      {0xFFFD, "FF FD", "00 00 FF FD"},
      {0xFFFF, "FF FF", "00 00 FF FF"},
      {0x10000, "D8 00 DC 00", "00 01 00 00"},
      {0x1F600, "D8 3D DE 00", "00 01 F6 00"},
      {0x10FFFF, "DB FF DF FF", "00 10 FF FF"},
      {0x110000, "FF FD FF FD", "00 11 00 00"},
      {0xFFFFFFFF, "FF FD FF FD", "FF FF FF FF"},
  };
  for (const Case& c : cases) {
    Bytes u16, u32;
    appendUTF16(u16, c.r);
    appendUTF32(u32, c.r);
    EXPECT_EQ(hexOf(u16), c.utf16) << std::hex << c.r;
    EXPECT_EQ(hexOf(u32), c.utf32) << std::hex << c.r;
  }
}

}  // namespace
}  // namespace tagsmith
