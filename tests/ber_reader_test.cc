// The readers of identifier, length, integer and object identifier octets.
// Each table runs both ways: the reader gives the value and form, and the
// writer given them writes the same octets again.
#include "ber/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ber/writer.h"
#include "test_util.h"

namespace tagsmith {
namespace {

using testing::fromHex;
using testing::hexOf;

TEST(ReadTag, BothWays) {
  struct Case {
    const char* hex;
    Tag want;
  };
  const Case cases[] = {
      {"30", {kClassUniversal, 16, true, 0}},
      {"02", {kClassUniversal, 2, false, 0}},
      {"A0", {kClassContextSpecific, 0, true, 0}},
      {"5E", {kClassApplication, 30, false, 0}},
      {"1F 1F", {kClassUniversal, 31, false, 0}},
      {"FF 8F FF FF FF 7F", {kClassPrivate, 4294967295u, true, 0}},
      // Forms appendTag writes only with an override: a small number in the
      // long form, and leading 0x80 groups.
      {"3F 10", {kClassUniversal, 16, true, 1}},
      {"BF 00", {kClassContextSpecific, 0, true, 1}},
      {"FF 80 05", {kClassPrivate, 5, true, 2}},
      {"5F 80 81 48", {kClassApplication, 200, false, 3}},
      {"1F 80 80 80 80 80 1F", {kClassUniversal, 31, false, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes in = fromHex(c.hex);
    in.push_back(0x00);  // what follows is not read
    HeaderFault fault;
    const auto r = readTag(in, fault);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tag, c.want);
    EXPECT_EQ(r->octets, in.size() - 1);
    Bytes again;
    ASSERT_FALSE(appendTag(again, r->tag));
    EXPECT_EQ(hexOf(again), c.hex);
  }
}

TEST(ReadTag, Faults) {
  struct Case {
    const char* hex;
    HeaderFault want;
  };
  const Case cases[] = {
      {"", HeaderFault::truncated},
      {"1F", HeaderFault::truncated},
      {"1F 81 80", HeaderFault::truncated},
      {"1F 90 80 80 80", HeaderFault::truncated},  // beyond 32 bits, and cut short
  };
  for (const Case& c : cases) {
    HeaderFault fault;
    EXPECT_FALSE(readTag(fromHex(c.hex), fault)) << c.hex;
    EXPECT_EQ(fault, c.want) << c.hex;
  }
}

// A number of 2^32 or more is stepped over, however many octets it takes:
// UINT32_MAX with the flag, never written again from its value.
TEST(ReadTag, NumbersBeyond32BitsAreSteppedOver) {
  struct Case {
    const char* hex;
    size_t octets;
  };
  const Case cases[] = {
      {"1F 90 80 80 80 00 05", 6},  // 2^32
      {"DF FF FF FF FF FF 7F", 7},
      {"3F 81 80 80 80 80 80 80 80 80 80 00", 12},  // 2^70
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    HeaderFault fault;
    const auto r = readTag(fromHex(c.hex), fault);
    ASSERT_TRUE(r);
    EXPECT_EQ(fault, HeaderFault::none);
    EXPECT_EQ(r->octets, c.octets);
    EXPECT_TRUE(r->tag.numberBeyond32());
    EXPECT_EQ(r->tag.number, UINT32_MAX);
    Bytes again;
    EXPECT_TRUE(appendTag(again, r->tag));  // an error
  }
  HeaderFault fault;
  EXPECT_FALSE(readTag(fromHex("1F 8F FF FF FF 7F"), fault)->tag.numberBeyond32());  // 2^32 - 1
}

TEST(ReadLength, BothWays) {
  struct Case {
    const char* hex;
    uint64_t length;
    int64_t longForm;
  };
  const Case cases[] = {
      {"00", 0, 0},
      {"7F", 127, 0},
      {"81 80", 128, 0},
      {"82 01 00", 256, 0},
      {"88 7F FF FF FF FF FF FF FF", 0x7FFFFFFFFFFFFFFF, 0},
      // Long forms appendLength writes only with an override.
      {"81 05", 5, 1},
      {"82 00 80", 128, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes in = fromHex(c.hex);
    HeaderFault fault;
    const auto r = readLength(in, fault);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->indefinite);
    EXPECT_EQ(r->length, c.length);
    EXPECT_EQ(r->longForm, c.longForm);
    EXPECT_EQ(r->octets, in.size());
    Bytes again;
    ASSERT_FALSE(appendLength(again, static_cast<int64_t>(r->length), r->longForm));
    EXPECT_EQ(hexOf(again), c.hex);
  }

  HeaderFault fault;
  const Bytes indefinite = {0x80, 0x00};
  const auto r = readLength(indefinite, fault);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->indefinite);
  EXPECT_EQ(r->octets, 1u);

  // 0xFF, reserved by X.690, is the long form with 127 octets the writer
  // makes for long-form:127.
  Bytes longest(128, 0x00);
  longest[0] = 0xFF;
  longest[127] = 0x03;
  const auto l = readLength(longest, fault);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->length, 3u);
  EXPECT_EQ(l->longForm, 127);

  EXPECT_FALSE(readLength({}, fault));
  EXPECT_EQ(fault, HeaderFault::truncated);
  EXPECT_FALSE(readLength(fromHex("82 01"), fault));
  EXPECT_EQ(fault, HeaderFault::truncated);
  // A value beyond 64 bits reads as one no input can hold.
  const auto huge = readLength(fromHex("89 01 00 00 00 00 00 00 00 00"), fault);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->length, UINT64_MAX);
}

TEST(ReadInteger, OnlyWhatAppendIntegerWrites) {
  struct Case {
    const char* hex;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"00", 0},
      {"7F", 127},
      {"00 80", 128},
      {"FF", -1},
      {"80", -128},
      {"FF 7F", -129},
      {"7F FF FF FF FF FF FF FF", INT64_MAX},
      {"80 00 00 00 00 00 00 00", INT64_MIN},
      {"", std::nullopt},
      {"00 05", std::nullopt},                     // a leading octet that repeats the sign
      {"FF 80", std::nullopt},
      {"00 80 00 00 00 00 00 00 00", std::nullopt},  // nine octets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes in = fromHex(c.hex);
    const auto v = readInteger(in);
    EXPECT_EQ(v, c.want);
    if (!v) continue;
    Bytes again;
    appendInteger(again, *v);
    EXPECT_EQ(again, in);
  }
}

TEST(ReadObjectIdentifier, OnlyWhatAppendObjectIdentifierWrites) {
  struct Case {
    const char* hex;
    const char* want;  // nullptr: no object identifier
  };
  const Case cases[] = {
      {"2A 86 48 86 F7 0D", "1.2.840.113549"},
      {"55 04 03", "2.5.4.3"},
      {"00", "0.0"},
      {"27", "0.39"},
      {"28", "1.0"},
      {"4F", "1.39"},
      {"50", "2.0"},
      {"88 37", "2.999"},
      {"8F FF FF FF 7F", "2.4294967215"},
      {"2A 8F FF FF FF 7F", "1.2.4294967295"},
      {"", nullptr},
      {"2A 86", nullptr},                // cut short
      {"2A 80 01", nullptr},             // not in the fewest octets
      {"2A 90 80 80 80 00", nullptr},    // beyond 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes in = fromHex(c.hex);
    const auto arcs = readObjectIdentifier(in);
    std::string fast = "x";  // the printer's path appends, or leaves it as it was
    EXPECT_EQ(appendObjectIdentifierText(fast, in), c.want != nullptr);
    std::string want = "x";
    if (c.want) want += c.want;
    EXPECT_EQ(fast, want);
    if (!c.want) {
      EXPECT_FALSE(arcs);
      continue;
    }
    ASSERT_TRUE(arcs);
    std::string dotted;
    appendDottedText(dotted, *arcs);
    EXPECT_EQ(dotted, c.want);
    Bytes again;
    ASSERT_TRUE(appendObjectIdentifier(again, *arcs));
    EXPECT_EQ(again, in);
  }
}

}  // namespace
}  // namespace tagsmith
