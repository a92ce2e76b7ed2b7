// The DER rule table: each rule's smallest departure found where it is, and
// its nearest DER neighbour left alone; the notes in the text; the rows of
// elements(); the manual page's table against the code's.
#include "check/checker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mutate/mutator.h"
#include "tagsmith/tagsmith.h"
#include "test_util.h"

namespace {

using tagsmith::testing::fromHex;

// The findings of checkDER as "rule@offset ...".
std::string found(const std::vector<uint8_t>& in) {
  std::string s;
  for (const tagsmith::Finding& f : tagsmith::checkDER(in)) {
    if (!s.empty()) s += ' ';
    s += f.rule + "@" + std::to_string(f.offset);
  }
  return s;
}

// Octets as hexadecimal digits, for building cases.
std::string hexOf(std::string_view text) {
  std::string s;
  for (const char c : text) {
    static const char kDigits[] = "0123456789abcdef";
    s += kDigits[static_cast<uint8_t>(c) >> 4];
    s += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return s;
}

std::string withLength(std::string_view tag, std::string_view text) {
  return std::string(tag) + hexOf(std::string(1, static_cast<char>(text.size()))) + hexOf(text);
}

TEST(DerRules, EachDepartureWhereItIsAndItsNeighbourClean) {
  struct Case {
    std::string hex;
    std::string findings;  // "rule@offset ...", all of them; "" for DER
  };
  const std::string utc = "17", gen = "18";
  const Case cases[] = {
      // Identifier octets.
      {"1f0500", "tag-short-form@0"},
      {"0500", ""},
      {"5f801f00", "tag-minimal@0"},
      {"5f1f00", ""},
      {"1f800500", "tag-short-form@0 tag-minimal@0"},
      // Primitive or constructed.
      {"2203020105", "primitive-form@0"},
      {"020105", ""},
      {"1000", "constructed-form@0"},
      {"3000", ""},
      {"2403040161", "string-primitive@0"},
      {"040161", ""},
      // Lengths.
      {"02810105", "length-minimal@0"},
      {"020105", ""},
      {"0482000161", "length-minimal@0"},
      {"04ff" + std::string(254, '0'), "length-minimal@0 length-reserved@0"},
      {"30800000", "definite-length@0"},
      {"04800000", "definite-length@0 indefinite-primitive@0"},
      {"3080", "definite-length@0 eoc-missing@0"},
      {"0000", "eoc-unexpected@0"},
      {"008100", "length-minimal@0 eoc-unexpected@0"},
      {"3002" "0000", "eoc-unexpected@2"},
      {"3004020105", "length-beyond@0"},
      {"3003020105", ""},
      {"30020281", "element-truncated@2"},
      {"30020500", ""},
      {"05000500", "trailing-octets@2"},
      {"050001", "element-truncated@2 trailing-octets@2"},
      // BOOLEAN, INTEGER, ENUMERATED, NULL.
      {"010200ff", "boolean-length@0"},
      {"010101", "boolean-value@0"},
      {"0101ff", ""},
      {"0200", "integer-empty@0"},
      {"0a00", "integer-empty@0"},
      {"020100", ""},
      {"02020005", "integer-minimal@0"},
      {"0202ff80", "integer-minimal@0"},
      {"0a020001", "integer-minimal@0"},
      {"02020080", ""},
      {"0202ff7f", ""},
      {"050100", "null-empty@0"},
      // BIT STRING.
      {"0300", "bitstring-initial@0"},
      {"030100", ""},
      {"03020800", "bitstring-unused-range@0"},
      {"03020700", ""},
      {"030101", "bitstring-unused-empty@0"},
      {"03020781", "unused-bits-zero@0"},
      {"03020780", ""},
      // OBJECT IDENTIFIER and RELATIVE-OID.
      {"0600", "oid-empty@0"},
      {"0d00", "oid-empty@0"},
      {"060100", ""},
      {"06032a8001", "oid-minimal@0"},
      {"0d028001", "oid-minimal@0"},
      {"06032a8101", ""},
      {"06022a81", "oid-complete@0"},
      {"06022a01", ""},
      // Times.
      {withLength(utc, "abc"), "utctime-format@0"},
      {withLength(utc, "251301000000Z"), "utctime-format@0"},
      {withLength(utc, "250101000000+0100"), "utctime-zulu@0"},
      {withLength(utc, "2501010000Z"), "utctime-seconds@0"},
      {withLength(utc, "250101000000Z"), ""},
      {withLength(gen, "2025"), "gentime-format@0"},
      {withLength(gen, "20250101000000"), "gentime-zulu@0"},
      {withLength(gen, "20250101000000-05"), "gentime-zulu@0"},
      {withLength(gen, "202501010000Z"), "gentime-seconds@0"},
      {withLength(gen, "20250101000000.50Z"), "gentime-fraction@0"},
      {withLength(gen, "20250101000000.Z"), "gentime-format@0"},  // a decimal mark without digits
      {withLength(gen, "20250101000000,5Z"), "gentime-decimal-point@0"},
      {withLength(gen, "20250101000000.5Z"), ""},
      {withLength(gen, "20250101000000Z"), ""},
      // Character strings.
      {withLength("12", "1a"), "numeric-chars@0"},
      {withLength("12", "1 "), ""},
      {withLength("13", "a@b"), "printable-chars@0"},
      {withLength("13", "a*"), "printable-chars@0"},
      {withLength("13", "A'()+,-./:=? z"), ""},
      {"160180", "ia5-chars@0"},
      {"16017f", ""},
      {"1a017f", "visible-chars@0"},
      {"1a0120", ""},
      {"0c01ff", "utf8-valid@0"},
      {"0c02c080", "utf8-valid@0"},
      {"0c03eda080", "utf8-valid@0"},
      {"0c02c3a9", ""},
      {"1e0141", "bmp-length@0"},
      {"1e020041", ""},
      {"1c03000041", "universal-length@0"},
      {"1c0400000041", ""},
      // SET OF and SET.
      {"3106020102020101", "set-of-order@0"},
      {"3106020101020101", ""},
      {"31070402000004010a", "set-of-order@0"},
      {"3107040100040200ff", ""},
      {"31060c01610101ff", "set-order@0"},
      {"31060101ff0c0161", ""},
      {"31048100a000", ""},  // in order of encodings: a SET OF a CHOICE
      {"3108" "3106020102020101", "set-of-order@2"},
      // Tag numbers of 2^32 or more compare whole: 2^32 + 1 and 2^32 are two
      // tags (a SET, out of their order); 2^32 and 2^35 (in more octets,
      // its identifier octets sorting first) are in the order of their tags.
      {"310e" "9f908080800100" "9f908080800000", "set-order@0"},
      {"310e" "9f908080800000" "9f908080800100", ""},
      {"310f" "9f908080800000" "9f81808080800000", ""},
      {"310f" "9f81808080800000" "9f908080800000", ""},  // in order of encodings: a SET OF a CHOICE
      // Several at once, and where they are nested.
      {"3004" "02020005", "integer-minimal@2"},
      {"24800401610000", "string-primitive@0 definite-length@0"},
      {"3181" "06" "020102" "020101", "length-minimal@0 set-of-order@0"},
      // Inside an OCTET STRING that holds elements.
      {"0406" "3004" "02020005", "integer-minimal@4"},
      // Departures once missed or misnamed. A tag number of 2^32 or more is
      // stepped over: what follows it is read.
      {"df9080808000" "00" "020100", "trailing-octets@7"},
      {"3080" "df9080808000" "00" "02020005" "0000", "definite-length@0 integer-minimal@9"},
      {"df9080808000" "00", ""},
      // The initial length octet ff is reserved wherever it stands.
      {"04ff00", "length-reserved@0"},
      {"3003" "04ff00", "length-reserved@2"},
      {"04ff" + std::string(2 * 127, 'f'), "length-reserved@0"},
      // Midnight as hour 24 is BER; a decimal mark needs digits.
      {withLength(gen, "20200101240000Z"), "gentime-midnight@0"},
      {withLength(gen, "2020010124Z"), "gentime-seconds@0 gentime-midnight@0"},
      {withLength(gen, "20200101240000.0Z"), "gentime-fraction@0 gentime-midnight@0"},
      {withLength(gen, "20200101240100Z"), "gentime-format@0"},
      {withLength(gen, "20200101250000Z"), "gentime-format@0"},
      {withLength(gen, "20200101000000.Z"), "gentime-format@0"},
      // Encapsulated contents are checked inside whatever the class of
      // their first element: one rule for all.
      {"0406" "8101ff" "010101", "boolean-value@5"},
      {"0403" "010101", "boolean-value@2"},
      {"0404" "0002" "4142", "eoc-unexpected@2"},
      {"0404" "0000" "4142", ""},  // end-of-contents: no elements
      {"0305" "00" "8101ff" "00", ""},  // a BIT STRING that ends in an octet 00: no element
      {"0306" "00" "8101ff" "0500", ""},
      // REAL (X.690 8.5, 11.3).
      {"0900", ""},                                     // plus zero
      {"090140", ""},                                   // PLUS-INFINITY
      {"090143", ""},                                   // minus zero
      {"09024000", "real-special@0"},                   // a special value in two octets
      {"090144", "real-form@0"},                        // a reserved special value
      {"090180", "real-form@0"},                        // the exponent missing
      {"090283" "00", "real-form@0"},                   // no exponent octets
      {"0903b00101", "real-form@0"},                    // base bits 11
      {"090380fe02", "real-mantissa-odd@0"},            // 2 * 2^-2, base 2, even mantissa
      {"090380fe01", ""},
      {"0903a00101", "real-base-2@0"},                  // base 16
      {"0903840101", "real-base-2@0"},                  // scaling factor 1
      {"0903800000", "real-zero@0"},
      {"09048100ff01", ""},                             // 255: two octets it needs
      {"0904810001" "01", "real-exponent-minimal@0"},
      {"0904810080" "01", ""},
      {"0904800000" "01", "real-mantissa-minimal@0"},
      {"0902" "01" "31", "real-decimal-nr3@0"},         // NR1
      {withLength("09", "\x03" "1.E+0"), ""},
      {withLength("09", "\x03" "-15.E-3"), ""},
      {withLength("09", "\x03" "10.E+0"), "real-decimal-nr3@0"},   // a trailing 0 in the mantissa
      {withLength("09", "\x03" "1.E0"), "real-decimal-nr3@0"},     // 0 without its sign
      {withLength("09", "\x03" "1.E+1"), "real-decimal-nr3@0"},    // a plus sign
      {withLength("09", "\x03" "1.E-01"), "real-decimal-nr3@0"},   // a leading 0
      {withLength("09", "\x03" " 1.E+0"), "real-decimal-nr3@0"},   // a space
      {"0901" "04", "real-form@0"},                     // a reserved decimal form
      // An empty input is no element.
      {"", "input-empty@0"},
      // A constructed string is checked as the concatenation of its
      // segments, once, at the string.
      {"3306" "040141" "040140", "string-primitive@0 printable-chars@0"},
      {"3380" "040141" "040140" "0000", "string-primitive@0 definite-length@0 printable-chars@0"},
      {"3308" "2406" "040141" "040140", "string-primitive@0 printable-chars@0 string-primitive@2"},
      {"2c06" "0401c3" "0401a9", "string-primitive@0"},  // é across two segments
      {"2c06" "0401c3" "040128", "string-primitive@0 utf8-valid@0"},
      {"3711" "040432353031" "0409" "3031303030303030" "5a", "string-primitive@0"},
      {"3711" "040432353133" "0409" "3031303030303030" "5a", "string-primitive@0 utctime-format@0"},
      {"3806" "0401" "32" "0401" "30", "string-primitive@0 gentime-format@0"},
      {"3304" "040141" "05", "string-primitive@0 element-truncated@5"},  // no value: a segment does not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(found(fromHex(c.hex)), c.findings);
  }
}

// Every rule's smallest departure and a conforming neighbour, keyed by the
// rule's name: the check finds the departure at `at`, and nothing of the
// rule in the neighbour.
struct RuleCase {
  std::string_view rule;
  std::string departs;  // hexadecimal
  size_t at;            // where the rule finds it
  std::string conforms;
};

const std::vector<RuleCase>& ruleCases() {
  static const std::vector<RuleCase> cases = {
      {"tag-short-form", "1f0500", 0, "0500"},
      {"tag-minimal", "5f801f00", 0, "5f1f00"},
      {"primitive-form", "2203020105", 0, "020105"},
      {"constructed-form", "1000", 0, "3000"},
      {"string-primitive", "2403040161", 0, "040161"},
      {"definite-length", "30800000", 0, "3000"},
      {"length-minimal", "02810105", 0, "020105"},
      {"length-minimal", "0482000161", 0, "0401" "61"},
      {"length-reserved", "04ff" + std::string(254, '0'), 0, "0400"},
      {"indefinite-primitive", "04800000", 0, "0400"},
      {"eoc-missing", "3080", 0, "30800000"},
      {"eoc-unexpected", "0000", 0, "0500"},
      {"eoc-unexpected", "3002" "0000", 2, "3080" "0000"},
      {"eoc-unexpected", "30040000" "0000", 2, "3000"},
      {"length-beyond", "3004020105", 0, "3003020105"},
      {"element-truncated", "30020281", 2, "30020500"},
      {"trailing-octets", "05000500", 2, "0500"},
      {"input-empty", "", 0, "0500"},
      {"length-reserved", "3003" "04ff00", 2, "3002" "0400"},
      {"boolean-length", "010200ff", 0, "0101ff"},
      {"boolean-value", "010101", 0, "0101ff"},
      {"integer-empty", "0a00", 0, "0a0100"},
      {"integer-minimal", "0202ff80", 0, "0202ff7f"},
      {"bitstring-initial", "0300", 0, "030100"},
      {"bitstring-unused-range", "03020800", 0, "03020700"},
      {"bitstring-unused-empty", "030101", 0, "030100"},
      {"unused-bits-zero", "03020781", 0, "03020780"},
      {"null-empty", "050100", 0, "0500"},
      {"oid-empty", "0d00", 0, "0d0101"},
      {"oid-minimal", "06032a8001", 0, "06032a8101"},
      {"oid-complete", "06022a81", 0, "06022a01"},
      {"real-form", "0903b00101", 0, "0903800101"},
      {"real-special", "09024000", 0, "090140"},
      {"real-zero", "0903800000", 0, "0900"},
      {"real-base-2", "0903900101", 0, "0903800101"},
      {"real-mantissa-odd", "090380fe02", 0, "090380ff01"},
      {"real-mantissa-minimal", "0904800000" "01", 0, "0903800001"},
      {"real-exponent-minimal", "0904810001" "01", 0, "0903800101"},
      {"real-decimal-nr3", withLength("09", "\x02" "1.5"), 0, withLength("09", "\x03" "15.E-1")},
      {"utctime-format", withLength("17", "251301000000Z"), 0, withLength("17", "251201000000Z")},
      {"utctime-zulu", withLength("17", "250101000000+0100"), 0, withLength("17", "250101000000Z")},
      {"utctime-seconds", withLength("17", "2501010000Z"), 0, withLength("17", "250101000000Z")},
      {"gentime-format", withLength("18", "2025"), 0, withLength("18", "2025010100Z")},
      {"gentime-zulu", withLength("18", "20250101000000-05"), 0, withLength("18", "20250101000000Z")},
      {"gentime-seconds", withLength("18", "202501010000Z"), 0, withLength("18", "20250101000000Z")},
      {"gentime-fraction", withLength("18", "20250101000000.50Z"), 0, withLength("18", "20250101000000.5Z")},
      {"gentime-decimal-point", withLength("18", "20250101000000,5Z"), 0, withLength("18", "20250101000000.5Z")},
      {"gentime-midnight", withLength("18", "20250101240000Z"), 0, withLength("18", "20250102000000Z")},
      {"numeric-chars", withLength("12", "1a"), 0, withLength("12", "1 ")},
      {"printable-chars", withLength("13", "a@b"), 0, withLength("13", "A'()+,-./:=? z")},
      {"ia5-chars", "160180", 0, "16017f"},
      {"visible-chars", "1a017f", 0, "1a0120"},
      {"utf8-valid", "0c03eda080", 0, "0c02c3a9"},
      {"bmp-length", "1e0141", 0, "1e020041"},
      {"universal-length", "1c03000041", 0, "1c0400000041"},
      {"set-of-order", "3108" "3106020102020101", 2, "3106020101020102"},
      {"set-order", "31060c01610101ff", 0, "31060101ff0c0161"},
      {"set-order", "310e" "9f908080800100" "9f908080800000", 0, "310e" "9f908080800000" "9f908080800100"},
      {"set-of-order", "3106020102020101", 0, "310f" "9f908080800000" "9f81808080800000"},  // two tags: no SET OF
      // Where a definition names the element: a time-stamp request with
      // certReq FALSE (BOOLEAN DEFAULT FALSE), a time-stamp response's
      // failInfo (a named bit list) ending in a 0 bit.
      {"default-encoded", "30180201013010300b0609608648016503040201040100010100", 23,
       "30150201013010300b0609608648016503040201040100"},
      {"named-bits-trailing", "3009300702010203020680", 7, "3009300702010203020780"},
  };
  return cases;
}

// Whether checkOctets finds `rule` at `at` (anywhere, for SIZE_MAX).
bool finds(const std::vector<uint8_t>& in, std::string_view rule, size_t at) {
  // The rules that need a definition, with the elements named.
  const bool named = tagsmith::at(tagsmith::derRuleNamed(rule)->site, tagsmith::RuleSite::definition);
  for (const tagsmith::Departure& d :
       named ? tagsmith::checkOctets(in, tagsmith::Naming{}) : tagsmith::checkOctets(in))
    if (tagsmith::derRules()[d.rule].name == rule && (at == SIZE_MAX || d.offset == at)) return true;
  return false;
}

TEST(DerRules, EveryRuleHasADepartingAndAConformingCase) {
  std::map<std::string_view, size_t> count;
  for (const RuleCase& c : ruleCases()) {
    SCOPED_TRACE(std::string(c.rule) + ": " + c.departs + " / " + c.conforms);
    ASSERT_NE(tagsmith::derRuleNamed(c.rule), nullptr);
    ++count[c.rule];
    EXPECT_TRUE(finds(fromHex(c.departs), c.rule, c.at));
    EXPECT_FALSE(finds(fromHex(c.conforms), c.rule, SIZE_MAX));
  }
  for (const tagsmith::DerRule& r : tagsmith::derRules()) EXPECT_GT(count[r.name], 0u) << r.name << " has no case";
}

// Every element's view as the checker makes it, for the rules that have a
// shortcut filter: where the check finds a departure, the filter must say
// that the element may depart.
struct FilterAudit {
  std::span<const uint8_t> in;
  std::map<std::string_view, size_t> departures;  // found by the rules with a filter
  std::vector<std::string> wrong;

  std::unique_ptr<tagsmith::FieldMatcher> names;  // for the rules of RuleSite::definition

  void element(const tagsmith::ElementHeader& h, std::span<const uint8_t> contents, bool primitive, bool event) {
    tagsmith::ElementView v;
    v.input = in;
    v.offset = h.offset;
    v.header = &h;
    v.contents = contents;
    v.primitive = primitive;
    // As the checker names a primitive element (its primitive event).
    const bool named = event && names->named() && names->node() != tagsmith::kNone;
    if (named) {
      v.schema = &names->schema();
      v.schemaNode = names->node();
      v.component = names->component();
    }
    const bool universal = h.tag.tagClass == tagsmith::kClassUniversal && h.tag.number < 64;
    for (const tagsmith::DerRule& r : tagsmith::derRules()) {
      const bool here = at(r.site, tagsmith::RuleSite::element) ||
                        (at(r.site, tagsmith::RuleSite::contents) && primitive && universal && (r.types >> h.tag.number & 1)) ||
                        (at(r.site, tagsmith::RuleSite::definition) && named);
      std::string message;
      if (!here || !r.mayDepart || !r.check(v, message)) continue;
      ++departures[r.name];
      if (!r.mayDepart(v)) wrong.push_back(std::string(r.name) + " at " + std::to_string(h.offset));
    }
  }
  void open(const tagsmith::ElementHeader& h, tagsmith::ContentsForm form, int) {
    names->open(h, form);
    std::span<const uint8_t> contents;
    if (!h.length.indefinite) contents = in.subspan(h.contentsOffset(), static_cast<size_t>(h.length.length));
    element(h, contents, form == tagsmith::ContentsForm::encapsulated, false);
  }
  void primitive(const tagsmith::ElementHeader& h, std::span<const uint8_t> contents, int) {
    names->primitive(h, contents);
    element(h, contents, true, true);
  }
  void close(tagsmith::ContentsForm form, size_t, bool, int) { names->close(form); }
  void noise(size_t, std::span<const uint8_t>, const tagsmith::NoiseReason&, int) { names->noise(); }

  void over(std::span<const uint8_t> octets) {
    in = octets;
    names = std::make_unique<tagsmith::FieldMatcher>(tagsmith::builtinSchema(), octets);
    tagsmith::walkElements(octets, *this);
  }
};

TEST(DerRules, EveryFilterSaysMayDepartWhereItsCheckFinds) {
  FilterAudit audit;
  std::vector<std::vector<uint8_t>> inputs;
  for (const RuleCase& c : ruleCases()) {
    inputs.push_back(fromHex(c.departs));
    inputs.push_back(fromHex(c.conforms));
  }
  // The mutator's variants of the example certificate: every rule broken
  // wherever its inverse applies.
  std::ifstream file(TAGSMITH_EXAMPLES "/certificate.txt");
  ASSERT_TRUE(file) << "cannot read the example certificate";
  std::stringstream text;
  text << file.rdbuf();
  const tagsmith::CompileResult cert = tagsmith::compile(text.str());
  ASSERT_TRUE(cert.ok());
  const tagsmith::ElementTable elements = tagsmith::locateElements(cert.octets);
  tagsmith::forEachBreak(tagsmith::MutationInput{cert.octets, elements, {}, {}}, {},
                         [&](const tagsmith::MadeBreak& made) { inputs.push_back(made.variant.octets); });
  for (const std::vector<uint8_t>& in : inputs) audit.over(in);
  EXPECT_TRUE(audit.wrong.empty()) << ::testing::PrintToString(audit.wrong);
  // Each filtered rule was seen departing, so that its filter was put to
  // the test.
  for (const tagsmith::DerRule& r : tagsmith::derRules()) {
    if (!r.mayDepart) continue;
    EXPECT_GT(audit.departures[r.name], 0u) << r.name;
  }
}

// A SET's components are read one at a time as the walk goes: the pair its
// departure names is the first out of order (SET OF), or, once two tags
// differ, the first out of the tags' order, wherever the encodings fell
// out of order first; components of indefinite length and noise count as
// the rest do.
TEST(DerRules, SetDeparturesNameTheFirstPairOutOfOrder) {
  struct Case {
    const char* hex;
    const char* message;  // of the SET at 0; empty for none
  };
  const Case cases[] = {
      {"3109" "020101" "020102" "020100", "the component at 8 sorts before the one at 5"},
      {"3109" "020102" "020101" "0101ff", "the component at 8 has a tag that comes before that of the one at 5"},
      {"310b" "020101" "020102" "0101ff" "0500", "the component at 8 has a tag that comes before that of the one at 5"},
      {"3180" "30800500" "0000" "0500" "0000", "the component at 8 has a tag that comes before that of the one at 2"},
      {"3107" "020102" "020101" "1f", ""},  // a tag that does not read
      {"3106" "0101ff" "020101", ""},       // in both orders
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string message;
    for (const tagsmith::Departure& d : tagsmith::checkOctets(fromHex(c.hex)))
      if (d.offset == 0 && at(tagsmith::derRules()[d.rule].site, tagsmith::RuleSite::components)) message = d.message;
    EXPECT_EQ(message, c.message);
  }
}

// The departures of the identifier and length octets are kept for the next
// element with the same octets: what other sites add at one element (after
// the first at the top level, the value of a constructed string) stays
// there, and an element with other octets between is checked afresh.
TEST(DerRules, RepeatedHeadersDepartAsTheFirstAndNoMore) {
  struct Case {
    const char* hex;
    const char* found;
  };
  const Case cases[] = {
      {"3080" "3080" "0000" "0000" "3080" "0000" "3080" "0000",
       "definite-length@0 definite-length@2 definite-length@8 trailing-octets@8 definite-length@12"},
      {"3080" "3380" "130140" "0000" "3380" "130161" "0000" "0000",
       "definite-length@0 string-primitive@2 definite-length@2 printable-chars@2 printable-chars@4 string-primitive@9 definite-length@9"},
      {"3080" "308104" "30800000" "0000", "definite-length@0 length-minimal@2 definite-length@5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(found(fromHex(c.hex)), c.found);
  }
}

TEST(DerRules, EveryRuleHasACaseAndAStableNameAndClause) {
  std::set<std::string_view> names;
  for (const tagsmith::DerRule& r : tagsmith::derRules()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_TRUE(r.clause.starts_with("X.690 ") || r.clause.starts_with("X.680 ")) << r.name;
    EXPECT_FALSE(r.asks.empty()) << r.name;
    EXPECT_NE(r.check, nullptr) << r.name;
    EXPECT_EQ(tagsmith::derRuleNamed(r.name), &r);
  }
  EXPECT_EQ(tagsmith::derRuleNamed("no-such-rule"), nullptr);
}

TEST(DerRules, TextNotesEveryDepartureOnItsLineAndStillCompilesBack) {
  struct Case {
    const char* hex;
    const char* text;
  };
  const Case cases[] = {
      {"02810105", "INTEGER long-form:1 { 5 }  # not DER: X.690 10.1, a length of 1 in 2 octets\n"},
      {"3181" "06" "020102" "020101",
       "SET long-form:1 {  # not DER: X.690 10.1, a length of 6 in 2 octets; X.690 11.6, the component at 6 sorts "
       "before the one at 3\n  INTEGER { 2 }\n  INTEGER { 1 }\n}\n"},
      {"30800000", "SEQUENCE indefinite {}  # not DER: X.690 10.1, an indefinite length\n"},
      {"0406" "3004" "02020005",
       "OCTET_STRING {\n  SEQUENCE {\n    INTEGER { `0005` }  # not DER: X.690 8.3.2, a superfluous leading octet "
       "00\n  }\n}\n"},
      {"0603" "2a8001",
       "OBJECT_IDENTIFIER { `2a8001` }  # not DER: X.690 8.19.2, a subidentifier with a leading octet 80, at "
       "contents octet 1\n"},
      {"0500" "01",
       "NULL {}\n`01`  # 1 octet that is no element; not DER: X.690 8.1.1, the length octets are cut short; X.690 "
       "8.1.1, 1 octet after the first element\n"},
      {"3106020101020101", "SET {\n  INTEGER { 1 }\n  INTEGER { 1 }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<uint8_t> in = fromHex(c.hex);
    const std::string text = tagsmith::decompile(in);
    EXPECT_EQ(text, c.text);
    const tagsmith::CompileResult back = tagsmith::compile(text);
    ASSERT_TRUE(back.ok()) << back.error->message;
    EXPECT_EQ(back.octets, in);
  }
}

TEST(DerRules, ElementsCarryTheirFindings) {
  const auto list = tagsmith::elements(fromHex("3007" "0101ff" "02020005" "00"));  // and one octet of noise
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[0].findings.empty());
  EXPECT_TRUE(list[1].findings.empty());
  ASSERT_EQ(list[2].findings.size(), 1u);
  const tagsmith::Finding& f = list[2].findings[0];
  EXPECT_EQ(f.offset, 5);
  EXPECT_EQ(f.rule, "integer-minimal");
  EXPECT_EQ(f.clause, "X.690 8.3.2");
  EXPECT_EQ(f.message, "a superfluous leading octet 00");
  // The octet of noise is an entry of its own, with its findings.
  EXPECT_EQ(list[3].tag, "");
  EXPECT_EQ(list[3].offset, 9);
  EXPECT_EQ(list[3].findings.size(), 2u);
  EXPECT_EQ(tagsmith::checkDER(fromHex("3007" "0101ff" "02020005" "00")).size(), 3u);  // the noise and the octets after the first element too
}

// The manual page's section DER RULES, an item ".TP", ".B name", "clause;
// BER allows it|BER forbids it: what it asks" a rule, is the code's table, in
// the same order.
TEST(DerRules, ManualPageListsTheTable) {
  std::ifstream page(TAGSMITH_DOCS "/tagsmith-decompile.1");
  ASSERT_TRUE(page) << "cannot read the manual page";
  auto plain = [](const std::string& troff) {
    std::string s;
    for (size_t i = 0; i < troff.size(); ++i) {
      if (troff.compare(i, 2, "\\-") == 0) {
        s += '-';
        ++i;
      } else {
        s += troff[i];
      }
    }
    return s;
  };
  std::vector<std::string> rows;
  std::string line;
  bool inSection = false;
  while (std::getline(page, line)) {
    if (line.starts_with(".SH")) inSection = line == ".SH DER RULES";
    if (!inSection || line != ".TP") continue;
    std::string name, text;
    std::getline(page, name);
    std::getline(page, text);
    if (name.starts_with(".B ")) rows.push_back(plain(name.substr(3)) + " | " + plain(text));
  }
  std::vector<std::string> want;
  for (const tagsmith::DerRule& r : tagsmith::derRules())
    want.push_back(std::string(r.name) + " | " + std::string(r.clause) + "; BER " +
                   (r.berAllows ? "allows" : "forbids") + " it: " + std::string(r.asks));
  EXPECT_EQ(rows, want);
}

}  // namespace
