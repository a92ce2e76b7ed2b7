// The way back: octets to text. Every text must compile to exactly the octets
// it was made from; the tables also pin down how it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decompile/printer.h"
#include "tagsmith/tagsmith.h"
#include "base/text.h"
#include "ber/walk.h"
#include "support/text_bound.h"
#include "test_util.h"

namespace {

using tagsmith::testing::fromHex;

// The text is valid UTF-8 with no control character but the line feed, and
// compiles back to `in`.
void expectRoundTrip(const std::vector<uint8_t>& in, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const int n = tagsmith::decodeUTF8(std::string_view(text).substr(i), cp);
    ASSERT_GT(n, 0) << "ill-formed UTF-8 at " << i << " in\n" << text;
    ASSERT_TRUE(cp == '\n' || (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)))
        << "control character at " << i << " in\n" << text;
    i += static_cast<size_t>(n);
  }
  const tagsmith::CompileResult r = tagsmith::compile(text);
  ASSERT_TRUE(r.ok()) << r.error->message << " in\n" << text;
  EXPECT_EQ(r.octets, in) << text;
}

TEST(Decompile, ReadsAsAPersonWouldWriteIt) {
  struct Case {
    const char* hex;
    const char* text;
  };
  const Case cases[] = {
      {"", "# not DER: X.690 8.1.1, no octets at all\n"},
      {"30 06 02 01 05 01 01 FF", "SEQUENCE {\n  INTEGER { 5 }\n  BOOLEAN { TRUE }\n}\n"},
      {"30 04 30 00 31 00", "SEQUENCE {\n  SEQUENCE {}\n  SET {}\n}\n"},
      {"05 00", "NULL {}\n"},
      {"02 02 FF 7F", "INTEGER { -129 }\n"},
      {"0A 01 03", "ENUMERATED { 3 }\n"},
      {"06 09 2A 86 48 86 F7 0D 01 01 0B", "OBJECT_IDENTIFIER { 1.2.840.113549.1.1.11 }  # sha256WithRSAEncryption\n"},
      {"06 03 2A 03 04", "OBJECT_IDENTIFIER { 1.2.3.4 }\n"},
      // Strings: UTF-8 kept, escapes for the rest; UTF-16 and UTF-32 forms.
      {"0C 03 C3 A9 21", "UTF8String { \"é!\" }\n"},
      {"0C 04 61 0A 22 5C", "UTF8String { \"a\\n\\\"\\\\\" }\n"},
      {"0C 06 E2 80 AE 61 62 63", "UTF8String { \"\\xe2\\x80\\xaeabc\" }\n"},
      {"17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A", "UTCTime { \"250101000000Z\" }\n"},
      // Text in an OCTET STRING, with the controls text holds escaped.
      {"04 0E 68 65 6C 6C 6F 2C 20 77 6F 72 6C 64 0D 0A", "OCTET_STRING { \"hello, world\\x0d\\n\" }\n"},
      {"04 03 61 09 62", "OCTET_STRING { \"a\\x09b\" }\n"},
      {"04 03 61 00 62", "OCTET_STRING { `610062` }\n"},
      // Contents that read wholly as elements are shown inside, whatever
      // their class; end-of-contents octets are no element.
      {"04 04 00 02 41 42",
       "OCTET_STRING {\n  [UNIVERSAL 0 PRIMITIVE] { `4142` }  # not DER: X.690 8.1.5, the tag [UNIVERSAL 0], which only "
       "end-of-contents has\n}\n"},
      {"04 04 00 00 41 42", "OCTET_STRING { `00004142` }\n"},
      // The set bits of a short BIT STRING, numbered from the first octet's
      // high bit (keyUsage: digitalSignature, keyEncipherment).
      {"03 02 05 A0", "BIT_STRING { `05a0` }  # bits 0, 2\n"},
      {"03 02 07 80", "BIT_STRING { `0780` }  # bit 0\n"},
      {"03 03 07 00 00", "BIT_STRING { `070000` }  # no bits set\n"},
      {"03 05 00 80 00 00 01", "BIT_STRING { `0080000001` }  # bits 0, 31\n"},
      {"03 06 00 80 00 00 00 01", "BIT_STRING { `008000000001` }\n"},
      // Lengths of 2^64 and more.
      {"04 88 FF FF FF FF FF FF FF FF",
       "`0488ffffffffffffffff`  # 10 octets that are no element; not DER: X.690 8.1.3, a length of "
       "18446744073709551615 where 0 octets remain\n"},
      {"04 89 01 00 00 00 00 00 00 00 00",
       "`0489010000000000000000`  # 11 octets that are no element; not DER: X.690 8.1.3, a length of 2^64 or more "
       "where 0 octets remain\n"},
      {"04 89 00 FF FF FF FF FF FF FF FF 41",
       "`048900ffffffffffffffff41`  # 12 octets that are no element; not DER: X.690 8.1.3, a length of "
       "18446744073709551615 where 1 octet remains\n"},
      // Runs of end-of-contents where no indefinite length is open: one
      // literal, one comment; a single one is an element.
      {"00 00", "[UNIVERSAL 0 PRIMITIVE] {}  # not DER: X.690 8.1.5, end-of-contents where no indefinite length is "
                "open\n"},
      {"30 06 00 00 00 00 00 00",
       "SEQUENCE {\n  `000000000000`  # 6 octets that are no element; not DER: X.690 8.1.5, end-of-contents where "
       "no indefinite length is open, 3 times\n}\n"},
      {"1E 04 00 68 00 E9", "BMPString { u\"hé\" }\n"},
      {"1E 04 D8 3D DE 00", "BMPString { u\"😀\" }\n"},
      {"1C 08 00 00 00 41 00 01 F6 00", "UniversalString { U\"A😀\" }\n"},
      // Contents no natural form gives back: hexadecimal.
      {"0C 03 00 01 02", "UTF8String { `000102` }\n"},
      {"01 01 01", "BOOLEAN { `01` }  # not DER: X.690 11.1, TRUE as 01\n"},
      {"02 02 00 05", "INTEGER { `0005` }  # not DER: X.690 8.3.2, a superfluous leading octet 00\n"},
      {"02 09 00 FF FF FF FF FF FF FF FF", "INTEGER { `00ffffffffffffffff` }\n"},
      {"06 02 2A 80", "OBJECT_IDENTIFIER { `2a80` }  # not DER: X.690 8.19.2, a subidentifier with a leading octet 80, at contents octet 1; X.690 8.19.2, the last subidentifier is cut short\n"},
      {"1E 02 D8 00", "BMPString { `d800` }\n"},
      {"04 02 68 69", "OCTET_STRING { \"hi\" }\n"},
      {"82 05 61 2E 63 6F 6D", "[2 PRIMITIVE] { \"a.com\" }\n"},
      {"04 02 41 00", "OCTET_STRING {\n  [APPLICATION 1 PRIMITIVE] {}\n}\n"},
      {"04 03 41 00 00", "OCTET_STRING { `410000` }\n"},
      {"04 21 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20",
       "OCTET_STRING {\n  `000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f`\n  `20`\n}\n"},
      // Forms the writers give only when asked.
      {"30 81 03 02 01 05", "SEQUENCE long-form:1 {  # not DER: X.690 10.1, a length of 3 in 2 octets\n  INTEGER { 5 }\n}\n"},
      {"3F 10 00", "[long-form:1 SEQUENCE] {}  # not DER: X.690 8.1.2.2, tag number 16 in 2 octets\n"},
      {"22 03 02 01 05", "[INTEGER CONSTRUCTED] {  # not DER: X.690 8.1.2.5, a constructed INTEGER\n  INTEGER { 5 }\n}\n"},
      {"10 00", "[SEQUENCE PRIMITIVE] {}  # not DER: X.690 8.1.2.5, a primitive SEQUENCE\n"},
      {"9F 81 80 80 00 00", "[2097152 PRIMITIVE] {}\n"},
      {"5F 80 81 48 00", "[long-form:3 APPLICATION 200 PRIMITIVE] {}  # not DER: X.690 8.1.2.4.2, tag number 200 with a leading octet 80\n"},
      {"A0 80 02 01 05 00 00", "[0] indefinite {  # not DER: X.690 10.1, an indefinite length\n  INTEGER { 5 }\n}\n"},
      // Structures inside OCTET STRING and BIT STRING.
      {"04 05 30 03 02 01 07", "OCTET_STRING {\n  SEQUENCE {\n    INTEGER { 7 }\n  }\n}\n"},
      {"03 03 00 05 00", "BIT_STRING {\n  `00`  # no unused bits\n  NULL {}\n}\n"},
      {"04 03 30 05 00", "OCTET_STRING { `300500` }\n"},
      // What is no element.
      {"30 80 02 01 05", "SEQUENCE `80`  # not DER: X.690 10.1, an indefinite length; X.690 8.1.5, an indefinite length that no end-of-contents ends\n  INTEGER { 5 }\n"},
      {"30 05 02 01",
       "`30050201`  # 4 octets that are no element; not DER: X.690 8.1.3, a length of 5 where 2 octets remain\n"},
      {"00 00", "[UNIVERSAL 0 PRIMITIVE] {}  # not DER: X.690 8.1.5, end-of-contents where no indefinite length is open\n"},
      {"02 01 05 1F", "INTEGER { 5 }\n`1f`  # 1 octet that is no element; not DER: X.690 8.1.1, the identifier octets are cut short; X.690 8.1.1, 1 octet after the first element\n"},
      {"30 03 02 84 00", "SEQUENCE {\n  `028400`  # 3 octets that are no element; not DER: X.690 8.1.1, the length octets are cut short\n}\n"},
      // A tag number of 2^32 or more: its identifier octets in hexadecimal,
      // and the element goes on as any other.
      {"1F 90 80 80 80 00 00", "`1f9080808000` {}\n"},
      {"30 80 DF 90 80 80 80 00 00 02 02 00 05 00 00",
       "SEQUENCE indefinite {  # not DER: X.690 10.1, an indefinite length\n  `df9080808000` {}\n"
       "  INTEGER { `0005` }  # not DER: X.690 8.3.2, a superfluous leading octet 00\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<uint8_t> in = fromHex(c.hex);
    const std::string text = tagsmith::decompile(in);
    EXPECT_EQ(text, c.text);
    expectRoundTrip(in, text);
  }
}

// Odd and broken inputs still compile back, octet for octet.
TEST(Decompile, AnyOctetsRoundTrip) {
  const char* const cases[] = {
      "30 80 30 80 00 00",              // the inner length ends, the outer does not
      "30 80 00 00 00 00",              // a second end-of-contents at the top
      "30 02 00 00",                    // end-of-contents in a definite length
      "04 80 04 01 41 00 00",           // an indefinite OCTET STRING in pieces
      "02 80 05 00 00 00",              // an indefinite length on a primitive
      "04 06 30 80 02 01 05 00",        // an open-ended length inside an OCTET STRING
      "04 04 30 02 00 00",              // end-of-contents inside an OCTET STRING
      "03 04 00 30 03 02",              // a BIT STRING whose element is cut short
      "30 03 04 01 30 02 01 05 FF FF",  // a length past its parent, trailing octets
      "FF 81 00 FF",                    // noise
      "31 84 00 00 00 00",
      "30 FF 00",                       // 0xFF: long form of 127 octets, cut short
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    const std::vector<uint8_t> in = fromHex(hex);
    expectRoundTrip(in, tagsmith::decompile(in));
  }
  // Every octet value, one at a time and in pairs.
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; b += 17) {
      std::vector<uint8_t> in = {static_cast<uint8_t>(a)};
      if (b >= 0) in.push_back(static_cast<uint8_t>(b));
      expectRoundTrip(in, tagsmith::decompile(in));
    }
  }
}

// The walk's marks answer alike whether they are few (a list of offsets) or
// many (one bit an octet, taken on once the list would be as large), marked
// in any order. Deep inputs seldom show it in their text: past the text's
// bound their innermost levels are hexadecimal whatever they are marked.
TEST(Walk, MarksAnswerAlikeAsAListAndAsBits) {
  for (const size_t count : {size_t{0}, size_t{3}, size_t{600}, size_t{5000}}) {
    SCOPED_TRACE(count);
    constexpr size_t size = 20000;
    std::mt19937 rng(static_cast<unsigned>(count));
    std::vector<size_t> offsets(size);
    for (size_t i = 0; i < size; ++i) offsets[i] = i;
    std::shuffle(offsets.begin(), offsets.end(), rng);
    offsets.resize(count);
    std::vector<bool> want(size);
    tagsmith::Marks marks(size);
    for (const size_t o : offsets) {
      marks.mark(o);
      want[o] = true;
    }
    marks.settle();
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(marks.marked(i), want[i]) << i;
  }
}

TEST(Decompile, DeepNestingBothForms) {
  constexpr size_t depth = 100000;
  std::vector<uint8_t> definite, indefinite;
  // SEQUENCE { SEQUENCE { ... NULL {} ... } }, lengths in four octets.
  for (size_t i = 0; i < depth; ++i) {
    const size_t inner = 6 * (depth - 1 - i) + 2;
    definite.insert(definite.end(), {0x30, 0x84, static_cast<uint8_t>(inner >> 24), static_cast<uint8_t>(inner >> 16),
                                     static_cast<uint8_t>(inner >> 8), static_cast<uint8_t>(inner)});
    indefinite.insert(indefinite.end(), {0x30, 0x80});
  }
  definite.insert(definite.end(), {0x05, 0x00});
  indefinite.insert(indefinite.end(), {0x05, 0x00});
  indefinite.insert(indefinite.end(), 2 * depth, 0x00);
  expectRoundTrip(definite, tagsmith::decompile(definite));
  expectRoundTrip(indefinite, tagsmith::decompile(indefinite));
  indefinite.resize(indefinite.size() - depth);  // half the levels left open
  expectRoundTrip(indefinite, tagsmith::decompile(indefinite));
}

// The printer's fast paths give the text of its general paths: strings of
// every form made of runs of plain ASCII and of characters that are not
// (escapes, UTF-8, surrogates, values past Unicode), across the places where
// long strings are split, and a short element of every identifier octet.
TEST(Decompile, FastPathsGiveTheGeneralText) {
  using tagsmith::FastPaths;
  // Pieces of contents, as UTF-8 octets; a string form writes each character
  // in its own units.
  const std::vector<std::vector<uint32_t>> pieces = {
      {'a'}, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {' '}, {'"'}, {'\\'}, {'\n'}, {'\t'}, {'\r'}, {0x01},
      {0x7F}, {0xFC}, {0x3A9}, {0x4E2D}, {0x1F510}, {0xD800}, {0xDC00}, {0xFEFF}, {0x110000}, {0}};
  std::mt19937 random(7);
  auto element = [](uint8_t id, const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> in = {id};
    if (contents.size() < 0x80) {
      in.push_back(static_cast<uint8_t>(contents.size()));
    } else {
      in.insert(in.end(), {0x82, static_cast<uint8_t>(contents.size() >> 8), static_cast<uint8_t>(contents.size())});
    }
    in.insert(in.end(), contents.begin(), contents.end());
    return in;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> utf8, utf16, utf32;
    const size_t count = random() % 40;
    for (size_t k = 0; k < count; ++k) {
      const auto& piece = pieces[random() % pieces.size()];
      const size_t repeat = random() % 3 == 0 ? random() % 80 : 1;
      for (size_t r = 0; r < repeat; ++r) {
        for (const uint32_t cp : piece) {
          if (cp == 0xFC) {
            utf8.push_back(0xFC);  // no UTF-8
          } else if (cp < 0x110000 && !(cp >= 0xD800 && cp < 0xE000)) {
            std::string s;
            tagsmith::appendUTF8(s, cp);
            utf8.insert(utf8.end(), s.begin(), s.end());
          }
          const uint32_t unit = cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10 & 0x3FF);
          utf16.insert(utf16.end(), {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)});
          if (cp >= 0x10000) utf16.insert(utf16.end(), {static_cast<uint8_t>(0xDC | (cp >> 8 & 3)), static_cast<uint8_t>(cp)});
          utf32.insert(utf32.end(), {static_cast<uint8_t>(cp >> 24), static_cast<uint8_t>(cp >> 16),
                                     static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp)});
        }
      }
    }
    const std::vector<std::vector<uint8_t>> inputs = {
        element(0x0C, utf8), element(0x04, utf8), element(0x13, utf8), element(0x82, utf8),
        element(0x1E, utf16), element(0x1C, utf32), element(0x1E, utf8)};
    for (const auto& in : inputs) {
      const std::string fast = tagsmith::decompileOctets(in, FastPaths::on);
      ASSERT_EQ(fast, tagsmith::decompileOctets(in, FastPaths::off));
      if (round % 20 == 0) expectRoundTrip(in, fast);
    }
  }
  for (int id = 0; id < 256; ++id) {
    for (const std::vector<uint8_t>& contents : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x41, 0x42}}) {
      SCOPED_TRACE(id);
      const std::vector<uint8_t> in = element(static_cast<uint8_t>(id), contents);
      EXPECT_EQ(tagsmith::decompileOctets(in, FastPaths::on), tagsmith::decompileOctets(in, FastPaths::off));
    }
  }
}

// Long strings are split into lines of about 64 characters, each a string
// of its own; the pieces compile one after another.
TEST(Decompile, LongStringsAreSplit) {
  std::vector<uint8_t> in = {0x0C, 0x81, 150};
  for (int i = 0; i < 150; ++i) in.push_back(static_cast<uint8_t>('a' + i % 26));
  const std::string text = tagsmith::decompile(in);
  expectRoundTrip(in, text);
  EXPECT_EQ(text.rfind("UTF8String {\n  \"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl\"\n", 0), 0u)
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);  // the element, three lines, the brace
}

// The inputs that gave the longest texts per octet before the text had its
// bound.
std::vector<std::vector<uint8_t>> densestInputs() {
  auto repeat = [](std::string_view hex, size_t times) {
    const std::vector<uint8_t> unit = fromHex(hex);
    std::vector<uint8_t> in;
    for (size_t i = 0; i < times; ++i) in.insert(in.end(), unit.begin(), unit.end());
    return in;
  };
  auto nested = [](std::string_view open, std::string_view inner, size_t depth) {
    std::vector<uint8_t> in;
    const std::vector<uint8_t> o = fromHex(open), m = fromHex(inner);
    for (size_t i = 0; i < depth; ++i) in.insert(in.end(), o.begin(), o.end());
    in.insert(in.end(), m.begin(), m.end());
    return in;
  };
  const std::vector<std::vector<uint8_t>> cases = {
      std::vector<uint8_t>(100000, 0x00),              // zeros: end-of-contents
      repeat("30 80", 50000),                          // open-ended nesting
      repeat("A0 80", 50000),
      nested("30 80", "00 00", 20000),
      repeat("18 00", 50000),                          // GeneralizedTime {}
      repeat("5F 64 00", 40000),                       // [APPLICATION 100 PRIMITIVE] {}
      repeat("9F 80 01 00", 30000),                    // [long-form:2 1 PRIMITIVE] {}
      repeat("01 01 FF", 40000),                       // BOOLEAN { TRUE }
      repeat("03 02 00 FF", 30000),                    // BIT_STRING with its note
      repeat("06 01 2A", 40000),                       // a named OID
      repeat("04 01 FF", 40000),                       // OCTET_STRING { `ff` }
      nested("30 80", "05 00 05 00", 30),
      [&] {  // NULLs at the deepest indentation
        std::vector<uint8_t> in = repeat("30 80", 30);
        const std::vector<uint8_t> nulls = repeat("05 00", 50000);
        in.insert(in.end(), nulls.begin(), nulls.end());
        return in;
      }(),
      [&] {  // strings of escapes at the deepest indentation
        std::vector<uint8_t> in = repeat("30 80", 30);
        const std::vector<uint8_t> s = repeat("0C 04 61 62 63 01", 20000);
        in.insert(in.end(), s.begin(), s.end());
        return in;
      }(),
  };
  return cases;
}

// The bound docs/tagsmith-decompile.1 states for n octets: at most 6·n + 4096
// characters besides the indentation, the names of object identifiers and
// the fields' names; at most n + 1 lines, each indented at most 48 spaces; a
// name at most 64 characters with its "  # ", one for each 3 octets at most.
// The fields' names change no form the text takes: `text` (named) is its
// text without them, names added.
void expectWithinBound(const std::vector<uint8_t>& in, const std::string& text) {
  const std::string unnamed = tagsmith::decompileOctets(in, tagsmith::FastPaths::on, tagsmith::Naming::off());
  EXPECT_TRUE(tagsmith::fieldNamesAdded(text, unnamed).has_value());
  const tagsmith::TextMeasure m = tagsmith::measureText(unnamed);
  EXPECT_LE(m.counted, 6 * in.size() + 4096) << in.size();
  EXPECT_LE(m.lines, in.size() + 1);
  EXPECT_LE(m.deepestIndent, 48u);
  EXPECT_LE(m.longestName, 64u);
  EXPECT_LE(m.names, 64 * (in.size() / 3));
}

// For any octets the text stays within its bound, and still compiles to
// them: the densest inputs, and more. (Before the bound left out
// indentation and names it was 6·n + 4096 of the whole text; NULLs at the
// deepest indentation now take 28 characters an octet, 24 of them spaces.)
TEST(Decompile, TextIsWithinItsBound) {
  for (const std::vector<uint8_t>& in : densestInputs()) {
    const std::string text = tagsmith::decompile(in);
    SCOPED_TRACE(text.substr(0, 200));
    expectWithinBound(in, text);
    const tagsmith::CompileResult r = tagsmith::compile(text);
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_TRUE(r.octets == in);
  }
  // Random octets, and random elements of every short kind.
  uint64_t x = 88172645463325252u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> in;
    while (in.size() < 20000) {
      const uint64_t r = next();
      if (round % 2 == 0) {
        in.push_back(static_cast<uint8_t>(r));
      } else {  // a short element of a random tag, or a random opening
        in.push_back(static_cast<uint8_t>(r >> 8));
        in.push_back(static_cast<uint8_t>(r % 3 == 0 ? 0x80 : r % 3 == 1 ? 0 : 1));
        if (r % 3 == 2) in.push_back(static_cast<uint8_t>(r >> 16));
      }
    }
    const std::string text = tagsmith::decompile(in);
    SCOPED_TRACE(round);
    expectWithinBound(in, text);
    const tagsmith::CompileResult back = tagsmith::compile(text);
    ASSERT_TRUE(back.ok()) << back.error->message;
    EXPECT_TRUE(back.octets == in) << round;
  }
}

// Real encodings print whole, however deep they are put: bags of
// certificates as PKCS#7, CMS and PKCS#12 nest them (SEQUENCE { SEQUENCE {
// SET { certificates } } }), a certificate under 30 SEQUENCEs, and a bag of
// them under as many. Before the bound left out indentation and names, 10
// certificates in a bag had 30 elements in hexadecimal, 1,000 had 7,156,
// and one under 30 levels 1.
TEST(Decompile, NestedCertificatesPrintWhole) {
  std::ifstream file(std::string(TAGSMITH_EXAMPLES) + "/certificate.txt");
  ASSERT_TRUE(file);
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const tagsmith::CompileResult certificate = tagsmith::compile(source);
  ASSERT_TRUE(certificate.ok());
  auto wrap = [](uint8_t id, const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> out = {id};
    if (contents.size() < 0x80) {
      out.push_back(static_cast<uint8_t>(contents.size()));
    } else {  // the least octets, as DER has it
      int octets = 1;
      while (contents.size() >> (8 * octets)) ++octets;
      out.push_back(static_cast<uint8_t>(0x80 | octets));
      for (int k = octets - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(contents.size() >> (8 * k)));
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
  };
  auto bag = [&](size_t count) {
    std::vector<uint8_t> set;
    for (size_t i = 0; i < count; ++i) set.insert(set.end(), certificate.octets.begin(), certificate.octets.end());
    return wrap(0x30, wrap(0x30, wrap(0x31, set)));
  };
  auto under = [&](std::vector<uint8_t> in, int levels) {
    for (int i = 0; i < levels; ++i) in = wrap(0x30, in);
    return in;
  };
  const std::vector<std::vector<uint8_t>> cases = {
      bag(10), bag(1000), under(certificate.octets, 30), under(bag(100), 30), {0x13, 0x02, 'N', 'L'}};
  for (const std::vector<uint8_t>& in : cases) {
    const std::string text = tagsmith::decompile(in);
    SCOPED_TRACE(text.substr(0, 200));
    EXPECT_EQ(text.find("# the rest in hexadecimal"), std::string::npos);
    expectWithinBound(in, text);
    expectRoundTrip(in, text);
  }
  EXPECT_EQ(tagsmith::decompile(cases.back()), "PrintableString { \"NL\" }\n");
}

// The calling thread of decompileInPieces goes on after a helper's piece
// from the state the helper left: no mark of its own text before the piece
// may stand. Here the calling thread ends the first piece with "SET {\n",
// the helper prints the elements after it, their text passing the bound and
// so a run of hexadecimal begun, and the calling thread ends the run with
// the last element and closes the SET: its text since the piece is again 6
// characters, where "SET {" was, and the SET must still close on a line of
// its own. (Each count of elements leaves its own part of a run line.)
TEST(Decompile, GoingOnAfterAHelpersPieceForgetsTheOpeningBrace) {
  for (size_t count = 2000; count < 2034; ++count) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> in = {0x31, 0x82, static_cast<uint8_t>(2 * count >> 8), static_cast<uint8_t>(2 * count)};
    for (size_t i = 0; i < count; ++i) in.insert(in.end(), {0xDE, 0x00});  // [PRIVATE 30 PRIMITIVE] {}
    const std::string text = tagsmith::decompileOctets(in);
    ASSERT_NE(text.find("# the rest in hexadecimal"), std::string::npos);
    EXPECT_EQ(tagsmith::decompileHandingOver(in, 1), text);
  }
}

// decompileInPieces, the fast path of decompileTo, gives its text however
// the second pass is cut: before nearly every event or seldom, pieces
// printed by helpers or by the calling thread. Around the seams: SETs
// whose components are out of order, indefinite lengths with and without
// their end, encapsulated elements and a candidate that holds none after
// all, end-of-contents and noise at the top level, and the densest inputs,
// whose runs of hexadecimal begin before pieces and in them.
TEST(Decompile, InPiecesGivesTheSameText) {
  auto element = [](uint8_t id, const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> in = {id, 0x82, static_cast<uint8_t>(contents.size() >> 8),
                               static_cast<uint8_t>(contents.size())};
    in.insert(in.end(), contents.begin(), contents.end());
    return in;
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // A record: an INTEGER, a named OID, a string, an OCTET STRING and a BIT
  // STRING that encapsulate, and one OCTET STRING that looks as if it might.
  std::vector<uint8_t> records;
  for (int i = 40; i > 0; --i) {  // in descending order: not as DER sorts a SET
    const uint8_t n = static_cast<uint8_t>(i);
    records = join({records, element(0x30, join({fromHex("02 01"), {n}, fromHex("06 03 55 04 03 0C 03 61 62 63"),
                                                  element(0x04, fromHex("30 03 02 01 05")),
                                                  element(0x03, fromHex("00 30 03 01 01 FF")),
                                                  element(0x04, fromHex("30 05 02 01"))}))});
  }
  // An OCTET STRING that holds elements until its last octets: none after all.
  const std::vector<uint8_t> notElements = element(0x04, join({records, fromHex("30 05 02")}));
  std::vector<std::vector<uint8_t>> inputs = {
      records,
      element(0x31, records),
      join({fromHex("30 80"), element(0x31, records), fromHex("00 00")}),
      join({fromHex("30 80 30 80"), records}),  // open-ended: no end-of-contents
      element(0x30, join({element(0x04, records), notElements, records})),
      join({records, fromHex("00 00 00 00 00 00"), records, fromHex("00 00"), records, fromHex("30 84 01")}),
  };
  for (auto& in : densestInputs()) {
    in.resize(std::min<size_t>(in.size(), 30000));
    inputs.push_back(in);
  }
  {  // named documents (the names at each seam come from a walk of the
     // matcher alone, which leaves out the contents it need not see): the
     // examples, each ten times, and certificates whose extension values
     // look like elements until their last octets
    std::vector<uint8_t> docs;
    for (const char* name : {"certificate.txt", "signed-data-ber.txt", "certificate-request.txt", "private-key.txt"}) {
      std::ifstream f(std::string(TAGSMITH_EXAMPLES) + "/" + name, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const tagsmith::CompileResult r = tagsmith::compile(text);
      ASSERT_TRUE(r.ok()) << name;
      for (int i = 0; i < 10; ++i) docs.insert(docs.end(), r.octets.begin(), r.octets.end());
      if (name == std::string("certificate.txt")) {
        // The basicConstraints value 30 03 01 01 FF made 30 05 01 01 FF 02 30:
        // its OCTET STRING holds no elements after all.
        std::vector<uint8_t> broken = r.octets;
        const std::vector<uint8_t> from = fromHex("04 05 30 03 01 01 FF");
        const auto at = std::search(broken.begin(), broken.end(), from.begin(), from.end());
        ASSERT_NE(at, broken.end());
        const std::vector<uint8_t> to = fromHex("04 05 30 05 01 01 FF");
        std::copy(to.begin(), to.end(), at);
        for (int i = 0; i < 10; ++i) docs.insert(docs.end(), broken.begin(), broken.end());
      }
    }
    inputs.push_back(docs);
  }
  {  // after a long string, a piece of 1.2 MB of text: more than a chunk, and within the bound
    std::vector<uint8_t> far = {0x04, 0x83, 0x04, 0x93, 0xE0};
    far.resize(far.size() + 300000, 'A');
    const std::vector<uint8_t> open = fromHex("30 80"), null = fromHex("05 00");
    for (int i = 0; i < 8; ++i) far.insert(far.end(), open.begin(), open.end());
    for (int i = 0; i < 50000; ++i) far.insert(far.end(), null.begin(), null.end());
    far.resize(far.size() + 16, 0x00);
    inputs.push_back(far);
  }
  // Helpers that never stop, that stop after 3 pieces printed again in a
  // row, and after 1.
  struct Cut {
    unsigned threads;
    size_t pieceOctets, largestHelped, rejectionsToStop;
  };
  for (const Cut cut : {Cut{2, 1, SIZE_MAX, SIZE_MAX}, Cut{3, 50, 400, 3}, Cut{1, 2000, SIZE_MAX, 1}}) {
    for (const std::vector<uint8_t>& in : inputs) {
      if (cut.pieceOctets < 50 && in.size() > 50000) continue;  // a piece an event: slow, and no more to see
      SCOPED_TRACE(testing::Message() << cut.pieceOctets << " octets a piece; input of " << in.size());
      std::string text;
      tagsmith::decompileInPieces(in, [&text](std::string_view chunk) { text += chunk; }, tagsmith::FastPaths::on,
                                  {cut.threads, cut.pieceOctets, cut.largestHelped, cut.rejectionsToStop, 2});
      ASSERT_EQ(text, tagsmith::decompileOctets(in));
    }
  }
}

TEST(Elements, ListsEachElementWithItsPlace) {
  // SEQUENCE { INTEGER { 5 } [0] indefinite { NULL {} } }, then noise.
  const std::vector<uint8_t> in = fromHex("30 09 02 01 05 A0 80 05 00 00 00 FF");
  const std::vector<tagsmith::Element> got = tagsmith::elements(in);
  ASSERT_EQ(got.size(), 5u);
  struct Want {
    int64_t offset, header, contents;
    int depth;
    const char* tag;
    const char* value;
  };
  const Want want[] = {
      {0, 2, 9, 0, "SEQUENCE", ""},
      {2, 2, 1, 1, "INTEGER", "5"},
      {5, 2, 2, 1, "[0]", ""},
      {7, 2, 0, 2, "NULL", ""},
      {11, 0, 1, 0, "", ""},  // octets that are no element
  };
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].offset, want[i].offset);
    EXPECT_EQ(got[i].headerLength, want[i].header);
    EXPECT_EQ(got[i].contentLength, want[i].contents);
    EXPECT_EQ(got[i].depth, want[i].depth);
    EXPECT_EQ(got[i].tag, want[i].tag);
    EXPECT_EQ(got[i].value, want[i].value);
  }
  EXPECT_TRUE(got[2].indefinite);
  // As in the text, the departure from DER says why the octet is no element.
  EXPECT_EQ(got[4].note, "1 octet that is no element");
  ASSERT_FALSE(got[4].findings.empty());
  EXPECT_EQ(got[4].findings[0].message, "the identifier octets are cut short");
}

TEST(Elements, PreviewWhatTheTextShowsInHexadecimal) {
  const struct {
    const char* octets;
    const char* preview;
  } cases[] = {
      {"02 01 05", ""},  // the value says it all
      {"02 09 00 FF FF FF FF FF FF FF FF", "18446744073709551615"},
      {"02 09 FF 00 00 00 00 00 00 00 00", "-18446744073709551616"},
      {"02 21 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "115792089237316195423570…913129639936 (78 digits)"},
      {"03 02 05 A0", "3 bits, 5 unused: 101"},
      {"03 01 00", "0 bits, 0 unused"},
      {"03 02 08 00", "unused-bits octet 8, not 0 to 7 with contents"},
      {"04 03 00 FF 41", "3 octets: 00 ff 41  |..A|"},
      {"05 00", "no contents"},
      {"17 0D 32 36 30 31 30 31 31 32 30 30 30 30 5A", "2026-01-01 12:00:00 UTC"},
      {"18 15 32 30 32 36 31 32 31 37 32 30 34 36 34 37 2E 35 2B 30 31 30 30", "2026-12-17 20:46:47.5 UTC+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.octets);
    const std::vector<tagsmith::Element> got = tagsmith::elements(fromHex(c.octets));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].preview, c.preview);
  }
}

// The notes of elements() are the comments of the text.
TEST(Elements, NotesAreTheTextsComments) {
  const std::vector<uint8_t> in =
      fromHex("30 80 06 03 55 1D 0F 03 02 05 A0 00 00 30 80 05 00 00 00 02 01 05");  // then an open-ended SEQUENCE
  const std::vector<uint8_t> open = fromHex("30 80 05 00");
  std::vector<uint8_t> all = in;
  all.insert(all.end(), open.begin(), open.end());
  const std::string text = tagsmith::decompile(all);
  size_t notes = 0;
  for (const tagsmith::Element& e : tagsmith::elements(all)) {
    if (e.note.empty()) continue;
    ++notes;
    // The note, alone or before the departures from DER.
    const bool alone = text.find("  # " + e.note + "\n") != std::string::npos;
    const bool first = text.find("  # " + e.note + "; not DER: ") != std::string::npos;
    EXPECT_TRUE(alone || first) << e.note << "\n" << text;
  }
  EXPECT_EQ(notes, 2u) << text;  // the OID's name, the bits (the departures say the rest)
}

}  // namespace
