// Bare symbols: what each stands for, in which order they are tried, and
// the universal type names with the texts one edit away from them.
#include "compile/symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ber/writer.h"
#include "ber/tag.h"
#include "test_util.h"
#include "base/text.h"

namespace tagsmith {
namespace {

using testing::compiled;
using testing::expectAll;
using testing::hexOf;

TEST(Symbols, SymbolsAndTheirOrder) {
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

// Every universal type name as a bare symbol, and texts one edit away from
// one, which are names only where the table says so.
TEST(Symbols, EveryUniversalNameAndNearMisses) {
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

// The classifier alone: where a symbol ends, and what it is taken for, the
// first kind that matches winning.
TEST(Symbols, EndAndKind) {
  struct Case {
    std::string text;
    size_t end;
    SymbolKind kind;
  };
  const std::vector<Case> cases = {
      {"SEQUENCE{", 8, SymbolKind::typeName},
      {"-12 ", 3, SymbolKind::integer},
      {"99999999999999999999", 20, SymbolKind::integer},  // out of range: the reader says so
      {"1.2.840\n", 7, SymbolKind::objectIdentifier},
      {"3.1", 3, SymbolKind::objectIdentifier},  // invalid: the writer says so
      {"TRUE]", 4, SymbolKind::boolean},
      {"FALSE#", 5, SymbolKind::boolean},
      {"indefinite`", 10, SymbolKind::indefinite},
      {"long-form:x\"", 11, SymbolKind::longForm},  // N unreadable: the reader says so
      {"long-form:", 10, SymbolKind::longForm},
      {"Sequence", 8, SymbolKind::unknown},
      {"-", 1, SymbolKind::unknown},
      {"1.", 2, SymbolKind::unknown},
      {"{", 1, SymbolKind::unknown},  // the first byte belongs to the symbol, whatever it is
  };
  for (const Case& c : cases) {
    const size_t end = symbolEnd(c.text.data(), c.text.size(), 0);
    EXPECT_EQ(end, c.end) << c.text;
    int row = -1;
    EXPECT_EQ(classifySymbol(std::string_view(c.text).substr(0, end), row), c.kind) << c.text;
    if (c.kind == SymbolKind::typeName) {
      EXPECT_EQ(kUniversalTags[static_cast<size_t>(row)].name, "SEQUENCE");
    }
  }
}

}  // namespace
}  // namespace tagsmith
