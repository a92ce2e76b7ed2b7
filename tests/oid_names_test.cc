// The table of object identifier names: its text, its reader and look-ups.
#include "decompile/oid_names.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ber/writer.h"

namespace tagsmith {
namespace {

// The arcs of a dotted text, each required to fit in 32 bits.
std::vector<uint32_t> arcsOf(std::string_view dotted, bool& fits) {
  std::vector<uint32_t> arcs;
  fits = true;
  size_t start = 0;
  while (start <= dotted.size()) {
    size_t end = dotted.find('.', start);
    if (end == std::string_view::npos) end = dotted.size();
    uint64_t arc = 0;
    const auto [ptr, ec] = std::from_chars(dotted.data() + start, dotted.data() + end, arc);
    if (ec != std::errc() || ptr != dotted.data() + end || arc > UINT32_MAX) fits = false;
    arcs.push_back(static_cast<uint32_t>(arc));
    start = end + 1;
  }
  return arcs;
}

TEST(OidTable, ShippedTableIsWellFormedAndEncodable) {
  const Result<std::vector<OidEntry>> table = parseOidTable(oidTableText());
  ASSERT_TRUE(table.ok()) << table.err->message();
  // More than the 1,251 names the usual tools carry.
  EXPECT_GT(table.value.size(), 1251u);

  std::set<std::string_view> names;
  for (const OidEntry& e : table.value) {
    bool fits = false;
    const std::vector<uint32_t> arcs = arcsOf(e.dotted, fits);
    Bytes out;
    EXPECT_TRUE(fits && appendObjectIdentifier(out, arcs)) << "line " << e.line << ": " << e.dotted;
    for (char c : e.name) EXPECT_TRUE(c > ' ' && c <= '~') << "line " << e.line << ": " << e.name;
    // The way back's text leaves names out of its bound, as at most 60
    // characters each (docs/tagsmith-decompile.1, Size).
    EXPECT_LE(e.name.size(), 60u) << "line " << e.line;
    // A name given twice is most likely a line copied without its number
    // changed.
    EXPECT_TRUE(names.insert(e.name).second) << "line " << e.line << ": name " << e.name << " given twice";
  }
}

TEST(OidTable, EveryEntryIsFoundUnderItsIdentifier) {
  const Result<std::vector<OidEntry>> table = parseOidTable(oidTableText());
  ASSERT_TRUE(table.ok()) << table.err->message();
  for (const OidEntry& e : table.value) EXPECT_EQ(oidName(e.dotted), e.name) << "line " << e.line;
}

TEST(OidName, KnownAndUnknownIdentifiers) {
  struct Case {
    std::string_view dotted;
    std::string_view name;
  };
  const Case cases[] = {
      {"1.2.840.113549.1.1.1", "rsaEncryption"},
      {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
      {"2.5.29.17", "id-ce-subjectAltName"},
      {"2.5.29.19", "id-ce-basicConstraints"},
      {"2.5.4.3", "id-at-commonName"},
      {"1.2.840.10045.3.1.7", "prime256v1"},
      {"1.3.132.0.34", "secp384r1"},
      {"1.3.101.112", "id-Ed25519"},
      {"1.3.6.1.5.5.7.3.1", "id-kp-serverAuth"},
      {"2.16.840.1.101.3.4.2.1", "id-sha256"},
      {"1.2.840.113549.1.7.2", "id-signedData"},
      {"2.5.29.32.0", "anyPolicy"},
      // Found unnamed in the corpus of real files: OIW, GOST and the
      // attributes of Russian qualified certificates.
      {"1.3.14.3.2.29", "sha-1WithRSAEncryption"},
      {"1.2.643.2.2.3", "id-GostR3411-94-with-GostR3410-2001"},
      {"1.2.643.100.1", "OGRN"},
      {"1.2.643.3.131.1.1", "INN"},
      {"1.2.392.200011.61.1.1.1.2", "id-camellia128-cbc"},
      {"1.2.156.10197.1.501", "sm2sign-with-sm3"},
      // One of each later source: an RFC module, a MIB module.
      {"1.3.6.1.4.1.11591.4.11", "id-scrypt"},
      {"1.3.6.1.2.1.25.2.1.2", "hrStorageRam"},
      // Unknown, arcs only, and texts that are not the canonical form.
      {"1.2.3.4.5.6.7", ""},
      {"", ""},
      {"2.5.29", ""},
      {"2.5.29.19.0", ""},
      {"2.5.29.019", ""},
      {"2.5.29.19 ", ""},
      {"id-ce-basicConstraints", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(oidName(c.dotted), c.name) << '"' << c.dotted << '"';
}

TEST(ParseOidTable, SkipsCommentsAndBlankLinesAndOrdersForLookUp) {
  const Result<std::vector<OidEntry>> table =
      parseOidTable("# a comment\n\n2.5.4.3 id-at-commonName\r\n2.5.4.10 x\n#\n1.2 y");
  ASSERT_TRUE(table.ok()) << table.err->message();
  ASSERT_EQ(table.value.size(), 3u);
  EXPECT_EQ(table.value[0].dotted, "1.2");
  EXPECT_EQ(table.value[0].name, "y");
  EXPECT_EQ(table.value[0].line, 6);
  EXPECT_EQ(table.value[1].dotted, "2.5.4.3");
  EXPECT_EQ(table.value[1].name, "id-at-commonName");
  EXPECT_EQ(table.value[1].line, 3);
  EXPECT_EQ(table.value[2].dotted, "2.5.4.10");
  EXPECT_TRUE(parseOidTable("").ok());
}

TEST(ParseOidTable, RejectsMalformedLinesAndRepeats) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"1.2.3", "line 1: missing name after 1.2.3"},
      {"# c\n1.2.3 a\n1.2.4  b\n", "line 3: invalid name \" b\" for 1.2.4"},
      {"1.2.3 a b", "line 1: invalid name \"a b\" for 1.2.3"},
      {"1.2.3 a\t", "line 1: invalid name \"a\t\" for 1.2.3"},
      {"1.2.3 \xC3\xA9", "line 1: invalid name \"\xC3\xA9\" for 1.2.3"},
      {"1.2.3 ", "line 1: invalid name \"\" for 1.2.3"},
      {" 1.2.3 a", "line 1: invalid object identifier \"\""},
      {"1 a", "line 1: invalid object identifier \"1\""},
      {"1.02 a", "line 1: invalid object identifier \"1.02\""},
      {"1..2 a", "line 1: invalid object identifier \"1..2\""},
      {"1.2. a", "line 1: invalid object identifier \"1.2.\""},
      {".1.2 a", "line 1: invalid object identifier \".1.2\""},
      {"1.2x a", "line 1: invalid object identifier \"1.2x\""},
      {"1.2\ta", "line 1: invalid object identifier \"1.2\ta\""},
      // The first repeating line is named, with the line it repeats.
      {"1.2 a\n1.3 b\n1.3 c\n1.2 d\n1.2 e\n", "line 3: 1.3 repeats line 2"},
      // Malformed lines are reported before repeats.
      {"1.2 a\n1.2 b\n1.x c\n", "line 3: invalid object identifier \"1.x\""},
  };
  for (const Case& c : cases) {
    const Result<std::vector<OidEntry>> table = parseOidTable(c.text);
    ASSERT_FALSE(table.ok()) << '"' << c.text << '"';
    EXPECT_EQ(table.err->message(), c.message) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tagsmith
