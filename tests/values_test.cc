// Tag expressions, long-form:N, the number patterns, decimal parsing, quoting
// and UTF-8 decoding.
#include "compile/values.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ber/writer.h"
#include "test_util.h"
#include "base/text.h"

namespace tagsmith {
namespace {

using testing::hexOf;

TEST(TagString, WorkedExamples) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"APPLICATION 1", "61"},
      {"0", "A0"},
      {"0 PRIMITIVE", "80"},
      {"SEQUENCE", "30"},
      {"SEQUENCE PRIMITIVE", "10"},
      {"INTEGER", "02"},
      {"INTEGER CONSTRUCTED", "22"},
      {"UNIVERSAL 2", "22"},
      {"UNIVERSAL 16", "30"},
      {"PRIVATE 0 PRIMITIVE", "C0"},
      {"30", "BE"},
      {"31", "BF 1F"},
      {"007", "A7"},
      {"PRIVATE 4294967295", "FF 8F FF FF FF 7F"},
      {"long-form:2 PRIVATE 5", "FF 80 05"},
      {"long-form:1 SEQUENCE", "3F 10"},
      {"long-form:2 SEQUENCE", "3F 80 10"},
      {"long-form:1 0", "BF 00"},
      {"long-form:3 APPLICATION 200 PRIMITIVE", "5F 80 81 48"},
      {"long-form:+2 0", "BF 80 00"},
  };
  for (const Case& c : cases) {
    Result<Tag> tag = decodeTagString(c.text);
    ASSERT_TRUE(tag.ok()) << c.text << ": " << tag.err->message();
    Bytes out;
    ASSERT_FALSE(appendTag(out, tag.value)) << c.text;
    EXPECT_EQ(hexOf(out), c.want) << c.text;
  }
}

TEST(TagString, Errors) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", "parsing \"\": invalid syntax"},
      {" 0", "parsing \"\": invalid syntax"},
      {"APPLICATION  1", "parsing \"\": invalid syntax"},
      {"0 ", "unexpected tag component \"\""},
      {"long-form:2", "expected tag component"},
      {"APPLICATION", "expected tag number"},
      {"long-form:2 PRIVATE", "expected tag number"},
      {"SEQUENCE foo", "unexpected tag component \"foo\""},
      {"SEQUENCE PRIMITIVE foo", "excess tag component \"foo\""},
      {"0 PRIMITIVE CONSTRUCTED", "excess tag component \"CONSTRUCTED\""},
      {"0 long-form:2", "unexpected tag component \"long-form:2\""},
      {"long-form:2 long-form:3 0", "parsing \"long-form:3\": invalid syntax"},
      {"APPLICATION SEQUENCE", "parsing \"SEQUENCE\": invalid syntax"},
      {"application 1", "parsing \"application\": invalid syntax"},
      {"CONTEXT 1", "parsing \"CONTEXT\": invalid syntax"},
      {"+5", "parsing \"+5\": invalid syntax"},
      {"-5", "parsing \"-5\": invalid syntax"},
      {"PRIVATE 4294967296", "parsing \"4294967296\": value out of range"},
      {"0 # note", "unexpected tag component \"#\""},
      {"[0", "parsing \"[0\": invalid syntax"},
      {"SEQUENCE [0", "unexpected tag component \"[0\""},
      {"0\n1", "parsing \"0\\n1\": invalid syntax"},
      {"0 PRIMITIVE\t", "unexpected tag component \"PRIMITIVE\\t\""},
      {"long-form:0 1", "invalid long-form override"},
      {"long-form:x 1", "parsing \"x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    Result<Tag> tag = decodeTagString(c.text);
    ASSERT_FALSE(tag.ok()) << c.text;
    EXPECT_EQ(tag.err->message(), c.want) << c.text;
    EXPECT_EQ(tag.err->line, 0) << "names no line: " << c.text;
  }
}

TEST(LongForm, Decoding) {
  EXPECT_TRUE(isLongForm("long-form:"));
  EXPECT_FALSE(isLongForm("Long-form:2"));
  struct Case {
    const char* text;
    int64_t want;         // when err is nullptr
    const char* err;
  };
  const Case cases[] = {
      {"long-form:1", 1, nullptr},
      {"long-form:+2", 2, nullptr},
      {"long-form:002", 2, nullptr},
      {"long-form:9223372036854775807", INT64_MAX, nullptr},
      {"long-form:0", 0, "invalid long-form override"},
      {"long-form:-1", 0, "invalid long-form override"},
      {"long-form:", 0, "parsing \"\": invalid syntax"},
      {"long-form:x", 0, "parsing \"x\": invalid syntax"},
      {"long-form:2x", 0, "parsing \"2x\": invalid syntax"},
      {"long-form:+", 0, "parsing \"+\": invalid syntax"},
      {"long-form:99999999999999999999", 0, "parsing \"99999999999999999999\": value out of range"},
      {"long-form:-99999999999999999999", 0, "parsing \"-99999999999999999999\": value out of range"},
      {"indefinite", 0, "not a long-form override"},
  };
  for (const Case& c : cases) {
    Result<int64_t> n = decodeLongForm(c.text);
    if (c.err) {
      ASSERT_FALSE(n.ok()) << c.text;
      EXPECT_EQ(n.err->message(), c.err) << c.text;
    } else {
      ASSERT_TRUE(n.ok()) << c.text << ": " << n.err->message();
      EXPECT_EQ(n.value, c.want) << c.text;
    }
  }
}

TEST(Patterns, AcceptExactlyTheirTexts) {
  struct Case {
    const char* text;
    bool integer, oid;
  };
  const Case cases[] = {
      {"0", true, false},     {"-0", true, false},     {"007", true, false},
      {"-42", true, false},   {"1.2", false, true},    {"01.2", false, true},
      {"1.2.840", false, true},
      {"", false, false},     {"-", false, false},     {"+5", false, false},
      {"--1", false, false},  {"1-2", false, false},   {"1e3", false, false},
      {"0x10", false, false}, {"1.", false, false},    {".1", false, false},
      {"1..2", false, false}, {"-1.2", false, false},  {"1.2.", false, false},
      {"١", false, false},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isIntegerText(c.text), c.integer) << c.text;
    EXPECT_EQ(isOIDText(c.text), c.oid) << c.text;
  }
}

TEST(Decimal, SignedAndUnsignedBounds) {
  EXPECT_EQ(parseInt64("9223372036854775807").value, INT64_MAX);
  EXPECT_EQ(parseInt64("-9223372036854775808").value, INT64_MIN);
  EXPECT_EQ(parseInt64("-0").value, 0);
  EXPECT_EQ(parseInt64("+7").value, 7);
  EXPECT_EQ(parseInt64("9223372036854775808").err->message(),
            "parsing \"9223372036854775808\": value out of range");
  EXPECT_EQ(parseInt64("-9223372036854775809").err->message(),
            "parsing \"-9223372036854775809\": value out of range");
  EXPECT_EQ(parseUint32("4294967295").value, 4294967295u);
  EXPECT_EQ(parseUint32("0004294967295").value, 4294967295u);
  EXPECT_EQ(parseUint32("4294967296").err->message(), "parsing \"4294967296\": value out of range");
  EXPECT_EQ(parseUint32("+1").err->message(), "parsing \"+1\": invalid syntax");
}

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\f\v\t\n\r", "\"\\f\\v\\t\\n\\r\""},
      {std::string("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},       // printable UTF-8 stays
      {"\xFF\xC3", "\"\\xff\\xc3\""},     // ill-formed octets are escaped
      {"\xC2\x85", "\"\\u0085\""},        // a C1 control
      // Four digits up to U+FFFF, eight above, in lower case: U+200B then
      // "b", U+E0001, and a cut-short U+FEFF, which is octets.
      {"\xE2\x80\x8B" "b", "\"\\u200bb\""},
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
      {"\xEF\xBB" "a", "\"\\xef\\xbba\""},
      {"\xE6\xBC\xA2\xF0\x9F\x98\x80", "\"\xE6\xBC\xA2\xF0\x9F\x98\x80\""},  // U+6F22, U+1F600
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

// Every octet value at every place of a literal long enough to be decoded
// partly in groups of 16 pairs, of 8 pairs and pair by pair: digits decode to
// their value, and the first byte in text order that is not a digit is the
// one named, with another one after it or not.
TEST(Hex, EveryOctetAtEveryPlace) {
  const std::string digits = "0123456789abcdefABCDEF0123456789fedcbaFEDCBA9876543210aAbBcCfF";
  const std::string_view hexDigits = "0123456789abcdefABCDEF";
  for (size_t at = 0; at < digits.size(); ++at) {
    for (int c = 0; c < 256; ++c) {
      std::string text = digits;
      text[at] = static_cast<char>(c);
      const bool digit = hexDigits.find(static_cast<char>(c)) != std::string_view::npos;
      Bytes out;
      MaybeError err = appendHex(out, text);
      if (digit) {
        ASSERT_FALSE(err) << at << " " << c;
        Bytes want;
        for (size_t i = 0; i < text.size(); i += 2)
          want.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        ASSERT_EQ(out, want) << at << " " << c;
      } else {
        ASSERT_TRUE(err) << at << " " << c;
        ASSERT_EQ(err->message(), invalidHexDigit(static_cast<unsigned char>(c)).message());
      }
      if (at + 1 < text.size()) {
        text.back() = 'x';
        out.clear();
        err = appendHex(out, text);
        ASSERT_TRUE(err);
        ASSERT_EQ(err->message(),
                  invalidHexDigit(digit ? 'x' : static_cast<unsigned char>(c)).message());
      }
    }
  }
}

// writeHex gives each octet's two digits, in blocks of 16 and one by one:
// every octet value at every place of 0 to 40 octets, and decoded back.
TEST(Hex, WriteHexGivesEachOctetsDigits) {
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t at = 0; at < std::max<size_t>(n, 1); ++at) {
      for (int c = 0; c < 256; c += n == 0 ? 256 : 1) {
        Bytes in(n, 0x5A);
        if (n > 0) in[at] = static_cast<uint8_t>(c);
        std::string text(2 * n, '?');
        writeHex(text.data(), in.data(), n);
        std::string want;
        for (const uint8_t b : in) want += {kHexDigits[b >> 4], kHexDigits[b & 0xF]};
        ASSERT_EQ(text, want) << n << " " << at << " " << c;
        Bytes back;
        ASSERT_FALSE(appendHex(back, text));
        ASSERT_EQ(back, in);
      }
    }
  }
}

TEST(UTF8, RejectsEveryIllFormedClass) {
  struct Case {
    std::string in;
    int length;  // 0: ill-formed
    uint32_t cp;
  };
  const Case cases[] = {
      {"A", 1, 0x41},
      {"\xC3\xA9", 2, 0xE9},
      {"\xEF\xBF\xBD", 3, 0xFFFD},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},              // stray continuation
      {"\xFF", 0, 0},              // never begins a sequence
      {"\xC3", 0, 0},              // cut short at the end
      {"\xC3\"", 0, 0},            // cut short by a quote
      {"\xE2\x82", 0, 0},
      {"\xC0\x80", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xF0\x80\x80\xAF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // encoded surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(decodeUTF8(c.in, cp), c.length) << quote(c.in);
    if (c.length) {
      EXPECT_EQ(cp, c.cp) << quote(c.in);
    }
  }
}

}  // namespace
}  // namespace tagsmith
