// The mutation engine: elements located, edits applied with every enclosing
// length written again, each break on a small fixture, the seeded choice,
// and the library's mutators.
#include "mutate/mutator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tagsmith/tagsmith.h"
#include "support/locality.h"
#include "test_util.h"
#include "base/text.h"
#include "check/checker.h"

namespace tagsmith {
namespace {

using testing::fromHex;
using testing::hexOf;

TEST(Mutate, LocatesElementsWithTheirPlaces) {
  // SEQUENCE { INTEGER 5, [0] indefinite { NULL }, OCTET STRING { BOOLEAN } } NULL
  const Bytes in = fromHex("300E 020105 A080 0500 0000 0403 0101FF 0500");
  const ElementTable e = locateElements(in);
  ASSERT_EQ(e.size(), 7u);
  struct Want {
    size_t offset, contentsOffset, contentsEnd, end;
    ElementKind kind;
    int64_t parent;
    uint32_t childIndex, childCount;
  };
  const Want want[] = {
      {0, 2, 16, 16, ElementKind::constructed, -1, 0, 3},
      {2, 4, 5, 5, ElementKind::primitive, 0, 0, 0},
      {5, 7, 9, 11, ElementKind::constructed, 0, 1, 1},  // end-of-contents after its contents
      {7, 9, 9, 9, ElementKind::primitive, 2, 0, 0},
      {11, 13, 16, 16, ElementKind::encapsulating, 0, 2, 1},
      {13, 15, 16, 16, ElementKind::primitive, 4, 0, 0},
      {16, 18, 18, 18, ElementKind::primitive, -1, 1, 0},
  };
  for (size_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    const Want& w = want[k];
    EXPECT_EQ(e[k].offset, w.offset);
    EXPECT_EQ(e[k].contentsOffset, w.contentsOffset);
    EXPECT_EQ(e[k].contentsEnd, w.contentsEnd);
    EXPECT_EQ(e[k].end, w.end);
    EXPECT_EQ(e[k].kind, w.kind);
    EXPECT_EQ(e[k].parent, w.parent);
    EXPECT_EQ(e[k].childIndex, w.childIndex);
    EXPECT_EQ(e.childCount(k), w.childCount);
  }
  EXPECT_EQ(elementPath(e, 3), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(elementPath(e, 6), (std::vector<uint32_t>{1}));
}

TEST(Mutate, EditsRewriteEveryEnclosingLength) {
  struct Case {
    const char* name;
    const char* in;
    int64_t container;  // index of the element whose contents change
    size_t from, to;
    size_t inserted;    // octets 11 put in place of [from, to)
    const char* want;
    size_t offset;      // of the first inserted octet
    size_t inPad = 0, wantPad = 0;  // octets AB after `in` and after `want`
  };
  const Case cases[] = {
      {"grows within the short form", "3005 3003 020105", 2, 6, 7, 2, "3006 3004 02021111", 6},
      // 125 octets in the OCTET STRING: one more needs the long form for the
      // SEQUENCE around it, and that in turn for the outer one.
      {"crosses to the long form", "3081 81 307F 047D", 2, 7, 7, 1, "3081 83 3081 80 047E 11", 8, 125, 125},
      {"shrinks to the short form", "3081 81 307F 047D", 2, 7, 9, 0, "307F 307D 047B", 6, 125, 123},
      {"keeps a long form the input wrote", "3082 0005 3003 020105", 2, 8, 9, 3, "3082 0007 3005 0203111111", 8},
      {"keeps an indefinite length", "3080 3003 020105 0000", 2, 6, 7, 0, "3080 3002 0200 0000", 6},
      {"at the top level", "020105 0500", -1, 3, 5, 1, "020105 11", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = fromHex(c.in);
    in.resize(in.size() + c.inPad, 0xAB);
    const ElementTable e = locateElements(in);
    Edit edit;
    edit.container = c.container;
    edit.from = c.from;
    edit.to = c.to;
    edit.octets.assign(c.inserted, 0x11);
    const Variant v = applyEdit(in, e, edit);
    Bytes want = fromHex(c.want);
    want.resize(want.size() + c.wantPad, 0xAB);
    EXPECT_EQ(hexOf(v.octets), hexOf(want));
    EXPECT_EQ(v.offset, c.offset);
  }
}

TEST(Mutate, EditsAtAnyDepthInOnePass) {
  // 100000 nested SEQUENCEs around an INTEGER: the innermost grows by one
  // octet and every length around it is written again, without recursion.
  constexpr size_t kDepth = 100000;
  const std::string text = [] {
    std::string t;
    for (size_t k = 0; k < kDepth; ++k) t += "SEQUENCE {";
    t += "INTEGER { 5 }";
    for (size_t k = 0; k < kDepth; ++k) t += '}';
    return t;
  }();
  const CompileResult in = compile(text);
  ASSERT_TRUE(in.ok());
  const ElementTable e = locateElements(in.octets);
  ASSERT_EQ(e.size(), kDepth + 1);
  Edit edit;
  edit.container = static_cast<int64_t>(kDepth);
  edit.from = edit.to = e[e.size() - 1].contentsOffset;
  edit.octets = {0x00};
  edit.changedIsContainer = true;
  const Variant v = applyEdit(in.octets, e, edit);
  std::string wantText;
  for (size_t k = 0; k < kDepth; ++k) wantText += "SEQUENCE {";
  wantText += "INTEGER { `0005` }";
  for (size_t k = 0; k < kDepth; ++k) wantText += '}';
  const CompileResult want = compile(wantText);
  ASSERT_TRUE(want.ok());
  EXPECT_TRUE(v.octets == want.octets);
  EXPECT_EQ(v.offset, want.octets.size() - 4);
}

// One break at one element of a small fixture.
struct BreakCase {
  const char* rule;
  const char* in;
  size_t element;
  const char* want;  // "" where the rule does not apply
  size_t offset;
  std::vector<uint32_t> path;
};

void expectBreaks(std::span<const BreakCase> cases, std::span<const uint8_t> splice = {}) {
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " at element " + std::to_string(c.element) + " of " + c.in);
    const BreakRule* rule = breakRuleNamed(c.rule);
    ASSERT_NE(rule, nullptr);
    const Bytes in = fromHex(c.in);
    const ElementTable e = locateElements(in);
    const ElementTable spliceElements = locateElements(splice);
    const MutationInput input{in, e, splice, spliceElements};
    MadeBreak made;
    const bool applies = makeBreak(*rule, input, c.element, 0, true, made);
    EXPECT_EQ(applies, *c.want != 0);
    if (!applies) continue;
    EXPECT_EQ(hexOf(made.variant.octets), hexOf(fromHex(c.want)));
    EXPECT_EQ(made.variant.offset, c.offset);
    EXPECT_EQ(made.path, c.path);
    EXPECT_FALSE(made.description.empty());
  }
}

// SEQUENCE { INTEGER 5, BOOLEAN TRUE }, and its elements 0, 1, 2.
constexpr const char* kPair = "3006 020105 0101FF";

TEST(Mutate, BERBreaks) {
  const BreakCase cases[] = {
      {"length-one-more", kPair, 1, "3006 020205 0101FF", 2, {0, 0}},
      {"length-one-more", kPair, 0, "3007 020105 0101FF", 0, {0}},
      {"length-one-less", kPair, 2, "3006 020105 0100FF", 5, {0, 1}},
      {"length-one-less", "3002 0500", 1, "", 0, {}},  // no contents to say less of
      {"cut-short", "3006 04040A0B0C0D", 1, "3004 04040A0B", 2, {0, 0}},
      {"cut-short", "3002 0500", 1, "", 0, {}},
      {"class-changed", kPair, 1, "3006 420105 0101FF", 2, {0, 0}},
      {"tag-number-changed", kPair, 2, "3006 020105 0201FF", 5, {0, 1}},
      {"tag-number-changed", "9E00", 0, "9F1F00", 0, {0}},  // 30 to 31: the long form
      {"constructed-flipped", kPair, 0, "1006 020105 0101FF", 0, {0}},
      {"duplicated", kPair, 1, "3009 020105 020105 0101FF", 5, {0, 1}},
      {"removed", kPair, 1, "3003 0101FF", 2, {0, 0}},
      {"swapped", kPair, 1, "3006 0101FF 020105", 5, {0, 1}},
      {"swapped", kPair, 2, "", 0, {}},  // the last has no sibling after it
      {"swapped", "3006 020105 020105", 1, "", 0, {}},  // nothing would change
      {"wrapped", kPair, 2, "3008 020105 30030101FF", 5, {0, 1}},
      {"spliced", kPair, 1, "", 0, {}},  // no splice input
  };
  expectBreaks(cases);
  const Bytes splice = fromHex("3009 020107 020105 01010A");
  const BreakCase spliceCases[] = {
      {"spliced", kPair, 1, "3006 020107 0101FF", 2, {0, 0}},  // the first INTEGER that differs
      {"spliced", kPair, 2, "3006 020105 01010A", 5, {0, 1}},
      {"spliced", "3000", 0, "3009 020107 020105 01010A", 0, {0}},
  };
  expectBreaks(spliceCases, splice);
}

// The octets of a text of the notation.
Bytes compiled(const char* text) {
  const CompileResult r = compile(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.octets;
}

// The further departures of a break, as "rule@offset ...".
std::string alsoText(const MadeBreak& made) {
  std::string s;
  for (const FurtherDeparture& d : made.also) {
    if (!s.empty()) s += ' ';
    s += std::string(derRules()[d.rule].name) + "@" + std::to_string(d.offset);
  }
  return s;
}

TEST(Mutate, InversesOfTheRulesOfDER) {
  // Each rule broken at one element of a small text, and the text of the
  // variant; the check finds the rule there (makeBreak keeps no other), and
  // each further departure the variant has is in `also`.
  struct Case {
    const char* rule;
    const char* in;
    size_t element;
    const char* want;  // "" where the rule cannot be broken there
    size_t offset;     // of the departure, in the variant
    const char* also = "";
  };
  const Case cases[] = {
      {"tag-short-form", "INTEGER { 5 }", 0, "[long-form:1 INTEGER] { 5 }", 0},
      {"tag-minimal", "INTEGER { 5 }", 0, "[long-form:2 INTEGER] { 5 }", 0, "tag-short-form@0"},
      {"primitive-form", "INTEGER { 5 }", 0, "[INTEGER CONSTRUCTED] { 5 }", 0, "element-truncated@2"},
      {"primitive-form", "UTF8String { \"a\" }", 0, "", 0},
      {"constructed-form", "SEQUENCE { INTEGER { 5 } }", 0, "[SEQUENCE PRIMITIVE] { INTEGER { 5 } }", 0},
      {"string-primitive", "OCTET_STRING { `aabbcc` }", 0,
       "[OCTET_STRING CONSTRUCTED] { OCTET_STRING { `aa` } OCTET_STRING { `bbcc` } }", 0},
      {"string-primitive", "BIT_STRING { `06aabbc0` }", 0,
       "[BIT_STRING CONSTRUCTED] { BIT_STRING { `00aa` } BIT_STRING { `06bbc0` } }", 0},
      {"definite-length", "SEQUENCE { INTEGER { 5 } }", 0, "SEQUENCE indefinite { INTEGER { 5 } }", 0},
      {"definite-length", "INTEGER { 5 }", 0, "", 0},
      {"length-minimal", "INTEGER { 5 }", 0, "INTEGER long-form:1 { 5 }", 0},
      {"length-minimal", "INTEGER long-form:1 { 5 }", 0, "", 0},
      // The contents as one segment, which reads back as the element's; the
      // indefinite length departs from 10.1 as well.
      {"indefinite-primitive", "INTEGER { 5 }", 0, "INTEGER indefinite { OCTET_STRING { `05` } }", 0,
       "definite-length@0"},
      {"indefinite-primitive", "BIT_STRING { `0080` }", 0, "BIT_STRING indefinite { BIT_STRING { `0080` } }", 0,
       "definite-length@0"},
      {"eoc-missing", "SET { SEQUENCE { INTEGER { 5 } } }", 1, "SET { SEQUENCE `80` INTEGER { 5 } }", 2,
       "definite-length@2"},
      {"eoc-unexpected", "SEQUENCE { INTEGER { 5 } }", 0, "SEQUENCE { `0000` INTEGER { 5 } }", 2},
      // One more than all that follows: 1 of contents, 3 after it.
      {"length-beyond", "SEQUENCE { INTEGER { 5 } BOOLEAN { TRUE } }", 1, "SEQUENCE { `020505` BOOLEAN { TRUE } }", 2},
      {"element-truncated", "SEQUENCE { INTEGER { 5 } BOOLEAN { TRUE } }", 2, "SEQUENCE { INTEGER { 5 } `01fe` }", 5},
      {"trailing-octets", "INTEGER { 5 }", 0, "INTEGER { 5 } NULL {}", 3},
      {"trailing-octets", "SEQUENCE { INTEGER { 5 } }", 1, "", 0},
      {"boolean-length", "BOOLEAN { TRUE }", 0, "BOOLEAN { `ffff` }", 0},
      {"boolean-value", "BOOLEAN { TRUE }", 0, "BOOLEAN { `01` }", 0},
      {"boolean-value", "BOOLEAN { FALSE }", 0, "", 0},
      {"integer-empty", "ENUMERATED { 5 }", 0, "ENUMERATED {}", 0},
      {"integer-minimal", "INTEGER { 5 }", 0, "INTEGER { `0005` }", 0},
      {"integer-minimal", "INTEGER { -128 }", 0, "INTEGER { `ff80` }", 0},
      {"bitstring-initial", "BIT_STRING { `00` }", 0, "BIT_STRING {}", 0},
      {"bitstring-unused-range", "BIT_STRING { `0080` }", 0, "BIT_STRING { `0880` }", 0},
      {"bitstring-unused-empty", "BIT_STRING { `0080` }", 0, "BIT_STRING { `07` }", 0},
      {"unused-bits-zero", "BIT_STRING { `0080` }", 0, "BIT_STRING { `0181` }", 0},
      {"unused-bits-zero", "BIT_STRING { `00` }", 0, "", 0},
      {"null-empty", "NULL {}", 0, "NULL { `00` }", 0},
      {"oid-empty", "OBJECT_IDENTIFIER { 1.2.3.4 }", 0, "OBJECT_IDENTIFIER {}", 0},
      {"oid-minimal", "OBJECT_IDENTIFIER { 1.2.840 }", 0, "OBJECT_IDENTIFIER { `802a8648` }", 0},
      {"oid-complete", "[UNIVERSAL 13 PRIMITIVE] { `0304` }", 0, "[UNIVERSAL 13 PRIMITIVE] { `0384` }", 0},
      // A last arc 0 would begin with 80: one more octet, cut short, instead.
      {"oid-complete", "OBJECT_IDENTIFIER { 1.2.0 }", 0, "OBJECT_IDENTIFIER { `2a0081` }", 0},
      {"oid-complete", "OBJECT_IDENTIFIER { 1.2.128 }", 0, "OBJECT_IDENTIFIER { `2a8180` }", 0},
      // Elements of an indefinite length that end-of-contents ends are broken
      // too, and keep their form where the rule lets them.
      {"tag-short-form", "SEQUENCE indefinite { INTEGER { 5 } }", 0,
       "[long-form:1 SEQUENCE] indefinite { INTEGER { 5 } }", 0},
      {"length-minimal", "SEQUENCE indefinite { INTEGER { 5 } }", 0, "SEQUENCE long-form:1 { INTEGER { 5 } }", 0},
      {"eoc-missing", "SET { SEQUENCE indefinite { INTEGER { 5 } } }", 1, "SET { SEQUENCE `80` INTEGER { 5 } }", 2},
      {"set-of-order", "SET indefinite { INTEGER { 1 } INTEGER { 2 } }", 0,
       "SET indefinite { INTEGER { 2 } INTEGER { 1 } }", 0},
      // A break in a component of a SET OF that puts it out of order.
      {"integer-minimal", "SET { INTEGER { 1 } INTEGER { 2 } }", 1, "SET { INTEGER { `0001` } INTEGER { 2 } }", 2,
       "set-of-order@0"},
      {"utctime-format", "UTCTime { \"250101000000Z\" }", 0, "UTCTime { \"251301000000Z\" }", 0},
      {"utctime-zulu", "UTCTime { \"250101000000Z\" }", 0, "UTCTime { \"250101000000+0000\" }", 0},
      {"utctime-seconds", "UTCTime { \"250101000000Z\" }", 0, "UTCTime { \"2501010000Z\" }", 0},
      {"utctime-seconds", "UTCTime { \"2501010000Z\" }", 0, "", 0},
      {"gentime-format", "GeneralizedTime { \"20250101000000Z\" }", 0, "GeneralizedTime { \"20251301000000Z\" }", 0},
      {"gentime-zulu", "GeneralizedTime { \"20250101000000Z\" }", 0, "GeneralizedTime { \"20250101000000\" }", 0},
      {"gentime-seconds", "GeneralizedTime { \"20250101000000Z\" }", 0, "GeneralizedTime { \"202501010000Z\" }", 0},
      {"gentime-fraction", "GeneralizedTime { \"20250101000000Z\" }", 0, "GeneralizedTime { \"20250101000000.0Z\" }", 0},
      {"gentime-fraction", "GeneralizedTime { \"20250101000000.5Z\" }", 0, "GeneralizedTime { \"20250101000000.50Z\" }", 0},
      {"gentime-decimal-point", "GeneralizedTime { \"20250101000000Z\" }", 0, "GeneralizedTime { \"20250101000000,5Z\" }", 0},
      {"gentime-decimal-point", "GeneralizedTime { \"20250101000000.5Z\" }", 0, "GeneralizedTime { \"20250101000000,5Z\" }", 0},
      {"real-form", "REAL { `800101` }", 0, "REAL { `b00101` }", 0},
      {"real-form", "REAL {}", 0, "", 0},
      {"real-special", "REAL { `40` }", 0, "REAL { `4000` }", 0},
      {"real-zero", "REAL {}", 0, "REAL { `800000` }", 0},
      {"real-zero", "REAL { `800101` }", 0, "", 0},
      {"real-base-2", "REAL { `800101` }", 0, "REAL { `900101` }", 0},
      {"real-mantissa-odd", "REAL { `800101` }", 0, "REAL { `80010100` }", 0},
      {"real-mantissa-minimal", "REAL { `800101` }", 0, "REAL { `80010001` }", 0},
      {"real-exponent-minimal", "REAL { `80ff01` }", 0, "REAL { `81ffff01` }", 0},
      {"real-exponent-minimal", "REAL { `81010001` }", 0, "", 0},
      {"real-decimal-nr3", "REAL { `03312e452b30` }", 0, "REAL { `0320312e452b30` }", 0},
      {"real-decimal-nr3", "REAL { `0231` }", 0, "", 0},
      {"gentime-midnight", "GeneralizedTime { \"20250101123456Z\" }", 0, "GeneralizedTime { \"20250101240000Z\" }", 0},
      {"gentime-midnight", "GeneralizedTime { \"2025010112Z\" }", 0, "GeneralizedTime { \"2025010124Z\" }", 0},
      {"gentime-midnight", "GeneralizedTime { \"20250101123456.5Z\" }", 0, "", 0},
      {"numeric-chars", "NumericString { \"12\" }", 0, "NumericString { \"12A\" }", 0},
      {"printable-chars", "PrintableString { \"NL\" }", 0, "PrintableString { \"NL@\" }", 0},
      {"ia5-chars", "IA5String { \"a\" }", 0, "IA5String { \"a\\x80\" }", 0},
      {"visible-chars", "VisibleString { \"a\" }", 0, "VisibleString { \"a\\n\" }", 0},
      {"utf8-valid", "UTF8String { \"a\" }", 0, "UTF8String { \"a\\xc0\\xaf\" }", 0},
      {"bmp-length", "BMPString { u\"a\" }", 0, "BMPString { `006100` }", 0},
      {"universal-length", "UniversalString { U\"a\" }", 0, "UniversalString { `0000006100` }", 0},
      {"set-of-order", "SET { INTEGER { 1 } INTEGER { 2 } }", 0, "SET { INTEGER { 2 } INTEGER { 1 } }", 0},
      {"set-of-order", "SET { INTEGER { 1 } }", 0, "", 0},
      {"set-order", "SET { BOOLEAN { TRUE } INTEGER { 1 } }", 0, "SET { INTEGER { 1 } BOOLEAN { TRUE } }", 0},
      // Where a definition names the element: a time-stamp request without
      // certReq (BOOLEAN DEFAULT FALSE), a time-stamp response's failInfo
      // (a named bit list); neither where nothing names it.
      {"default-encoded",
       "SEQUENCE { INTEGER { 1 } SEQUENCE { SEQUENCE { OBJECT_IDENTIFIER { 2.16.840.1.101.3.4.2.1 } } OCTET_STRING { `00` } } }",
       0,
       "SEQUENCE { INTEGER { 1 } SEQUENCE { SEQUENCE { OBJECT_IDENTIFIER { 2.16.840.1.101.3.4.2.1 } } OCTET_STRING { `00` } } "
       "BOOLEAN { FALSE } }",
       23},
      {"default-encoded", "SEQUENCE { INTEGER { 1 } }", 0, "", 0},
      {"named-bits-trailing", "SEQUENCE { SEQUENCE { INTEGER { 2 } BIT_STRING { `0780` } } }", 3,
       "SEQUENCE { SEQUENCE { INTEGER { 2 } BIT_STRING { `0680` } } }", 7},
      {"named-bits-trailing", "BIT_STRING { `0780` }", 0, "", 0},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " at element " + std::to_string(c.element) + " of " + c.in);
    const BreakRule* rule = breakRuleNamed(c.rule);
    ASSERT_NE(rule, nullptr);
    covered.insert(c.rule);
    const Bytes in = compiled(c.in);
    const ElementTable e = locateElements(in);
    const std::vector<ElementDefinition> definitions = elementDefinitions(in, e, Naming{});
    const MutationInput input{in, e, {}, ElementTable(), definitions};
    MadeBreak made;
    const bool applies = makeBreak(*rule, input, c.element, 0, true, made);
    EXPECT_EQ(applies, *c.want != 0);
    if (!applies) continue;
    EXPECT_EQ(hexOf(made.variant.octets), hexOf(compiled(c.want)));
    EXPECT_EQ(made.variant.offset, c.offset);
    EXPECT_EQ(alsoText(made), c.also);
  }
  // The reserved initial length octet, whose 127 octets make no short case.
  const Bytes five = compiled("INTEGER { 5 }");
  const ElementTable e = locateElements(five);
  MadeBreak made;
  ASSERT_TRUE(makeBreak(*breakRuleNamed("length-reserved"), MutationInput{five, e, {}, ElementTable()}, 0, 0, true, made));
  Bytes want{0x02, 0xFF};
  want.resize(2 + 126, 0x00);
  want.insert(want.end(), {0x01, 0x05});
  EXPECT_EQ(hexOf(made.variant.octets), hexOf(want));
  covered.insert("length-reserved");
  // The input emptied, where it is one element; none where more follows.
  ASSERT_TRUE(makeBreak(*breakRuleNamed("input-empty"), MutationInput{five, e, {}, {}}, 0, 0, true, made));
  EXPECT_TRUE(made.variant.octets.empty());
  EXPECT_EQ(made.variant.offset, 0u);
  const Bytes two = compiled("INTEGER { 5 } NULL {}");
  const ElementTable twoElements = locateElements(two);
  EXPECT_FALSE(makeBreak(*breakRuleNamed("input-empty"), MutationInput{two, twoElements, {}, {}}, 0, 0, true, made));
  covered.insert("input-empty");
  // Every rule of DER has its inverse, and a case here.
  for (const BreakRule& rule : breakRules()) {
    if (rule.der) {
      EXPECT_TRUE(covered.count(std::string(rule.name))) << rule.name;
    }
  }
}

TEST(Mutate, ListsTheFirstFurtherDeparturesAndCountsTheRest) {
  // A primitive OCTET STRING (DER) of 20 times 02 01 FF 00, made
  // constructed: its contents read as elements, and each 00 after an
  // INTEGER departs (end-of-contents where no indefinite length is open),
  // and the string itself once more. The first 16 by offset are listed, the
  // other 5 counted; a break with fewer lists all and counts none.
  Bytes in = fromHex("0450");
  for (int k = 0; k < 20; ++k) in.insert(in.end(), {0x02, 0x01, 0xFF, 0x00});
  ASSERT_TRUE(checkOctets(in).empty());
  const ElementTable elements = locateElements(in);
  const MutationInput input{in, elements, {}, ElementTable()};
  MadeBreak made;
  ASSERT_TRUE(makeBreak(*breakRuleNamed("constructed-flipped"), input, 0, 0, true, made));
  const std::vector<Departure> found = checkOctets(made.variant.octets);
  ASSERT_EQ(found.size(), 21u);
  ASSERT_EQ(made.also.size(), kListedFurtherDepartures);
  EXPECT_EQ(made.alsoMore, found.size() - kListedFurtherDepartures);
  for (size_t k = 0; k < made.also.size(); ++k) {
    EXPECT_EQ(made.also[k].offset, found[k].offset) << k;
    EXPECT_EQ(made.also[k].rule, found[k].rule) << k;
  }
  // Made again, at an element whose break departs once: nothing is left
  // over from the last.
  const Bytes one = compiled("SEQUENCE { INTEGER { 5 } }");
  const ElementTable oneElements = locateElements(one);
  ASSERT_TRUE(makeBreak(*breakRuleNamed("integer-minimal"), MutationInput{one, oneElements, {}, ElementTable()}, 1, 0,
                        true, made));
  EXPECT_TRUE(made.also.empty());
  EXPECT_EQ(made.alsoMore, 0u);
}

// The inverses are keyed by the names of the rules: every rule of the
// table has exactly one, and every inverse names a rule.
TEST(Mutate, EveryRuleHasExactlyOneInverseAndEveryInverseARule) {
  for (const DerRule& row : derRules()) {
    size_t inverses = 0;
    for (const DerInverse& inverse : derInverses()) inverses += inverse.rule == row.name;
    EXPECT_EQ(inverses, 1u) << row.name;
    EXPECT_NE(inverseOf(row.name), nullptr) << row.name;
    const BreakRule* listed = breakRuleNamed(row.name);
    ASSERT_NE(listed, nullptr) << row.name;
    EXPECT_EQ(listed->der, &row);
    EXPECT_EQ(listed->inverse, inverseOf(row.name));
  }
  for (const DerInverse& inverse : derInverses()) {
    EXPECT_NE(derRuleNamed(inverse.rule), nullptr) << inverse.rule;
    EXPECT_NE(inverse.breakAt, nullptr) << inverse.rule;
    EXPECT_FALSE(inverse.breaks.empty()) << inverse.rule;
  }
}

TEST(Mutate, SplitMix64IsTheReferenceGenerator) {
  // The published first outputs for the seed 0: the choices of a seed are
  // the same on every machine.
  SplitMix64 rng{0};
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4u);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Fu);
}

Bytes certificateOctets() {
  const CompileResult r = compile(
      "SEQUENCE { SEQUENCE { [0] { INTEGER { 2 } } INTEGER { 1234567 }"
      "  SEQUENCE { OBJECT_IDENTIFIER { 1.2.840.10045.4.3.2 } }"
      "  SEQUENCE { SET { SEQUENCE { OBJECT_IDENTIFIER { 2.5.4.3 } UTF8String { \"x\" } } } }"
      "  SEQUENCE { UTCTime { \"250101000000Z\" } GeneralizedTime { \"99991231235959Z\" } } }"
      "  SEQUENCE { OBJECT_IDENTIFIER { 1.2.840.10045.4.3.2 } } BIT_STRING { `0001020304` } }");
  EXPECT_TRUE(r.ok());
  return r.octets;
}

TEST(Mutate, LibraryEnumeratesAndChoosesBySeed) {
  const Bytes in = certificateOctets();
  const std::vector<Mutation> all = mutations(in);
  ASSERT_FALSE(all.empty());
  std::set<std::string> rules;
  for (const Mutation& m : all) {
    rules.insert(m.rule);
    ASSERT_GE(m.offset, 0);
    ASSERT_LE(static_cast<size_t>(m.offset), m.octets.size());
    EXPECT_FALSE(m.octets == in) << m.rule << " " << m.description;
  }
  // Every break no rule of X.690 names but the splice applies somewhere in
  // a certificate, and so do many rules of DER.
  size_t der = 0;
  for (const MutationRule& rule : mutationRules()) {
    if (rule.clause.empty() && rule.name != "spliced") {
      EXPECT_TRUE(rules.count(rule.name)) << rule.name;
    }
    der += !rule.clause.empty() && rules.count(rule.name);
  }
  EXPECT_GE(der, 20u);

  MutationOptions only;
  only.rules = {"removed", "no-such-rule"};
  for (const Mutation& m : mutations(in, only)) EXPECT_EQ(m.rule, "removed");
  only.rules = {"no-such-rule"};
  EXPECT_TRUE(mutations(in, only).empty());
  EXPECT_FALSE(mutate(in, 1, only).has_value());

  // A seed gives the same variant each time; seeds between them give many.
  std::set<std::string> distinct;
  for (uint64_t seed = 0; seed < 50; ++seed) {
    const std::optional<Mutation> a = mutate(in, seed);
    const std::optional<Mutation> b = mutate(in, seed);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->octets == b->octets && a->rule == b->rule && a->offset == b->offset);
    distinct.insert(hexOf(a->octets));
  }
  EXPECT_GT(distinct.size(), 40u);
  EXPECT_FALSE(mutate({}, 1).has_value());
}

TEST(Mutate, FuzzerMutatorKeepsWithinItsBounds) {
  const Bytes in = certificateOctets();
  Bytes data(in.size() + 64);
  for (unsigned seed = 0; seed < 200; ++seed) {
    std::copy(in.begin(), in.end(), data.begin());
    const size_t n = fuzzerMutate(data.data(), in.size(), data.size(), seed);
    ASSERT_LE(n, data.size());
    if (n == 0) continue;
    EXPECT_FALSE(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)) == in) << seed;
  }
  // No room for a longer variant: those are refused and the data kept.
  Bytes small = in;
  size_t refused = 0;
  for (unsigned seed = 0; seed < 100; ++seed) {
    small = in;
    const size_t n = fuzzerMutate(small.data(), small.size(), small.size(), seed);
    if (n == 0) {
      ++refused;
      EXPECT_TRUE(small == in);
    }
  }
  EXPECT_GT(refused, 0u);
  uint8_t noElement[] = {0x1F};
  EXPECT_EQ(fuzzerMutate(noElement, 1, 16, 3), 0u);

  // The cross-over is the splice that mutate() makes with the same seed.
  const Bytes other = compiled("SEQUENCE { INTEGER { 7 } BOOLEAN { FALSE } }");
  MutationOptions splice;
  splice.rules = {"spliced"};
  splice.splice = other;
  Bytes out(in.size() + 8);
  for (unsigned seed = 0; seed < 20; ++seed) {
    const size_t n = fuzzerCrossOver(in.data(), in.size(), other.data(), other.size(), out.data(), out.size(), seed);
    const std::optional<Mutation> m = mutate(in, seed, splice);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)) == m->octets) << seed;
  }
  EXPECT_EQ(fuzzerCrossOver(in.data(), in.size(), other.data(), other.size(), out.data(), 4, 1), 0u);
}

// The octets of every text of examples/ (the malformed ones too).
std::vector<std::pair<std::string, Bytes>> exampleOctets() {
  std::vector<std::pair<std::string, Bytes>> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TAGSMITH_EXAMPLES)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const CompileResult r = compile(text);
    EXPECT_TRUE(r.ok()) << entry.path();
    all.emplace_back(entry.path().filename().string(), r.octets);
  }
  std::sort(all.begin(), all.end());
  return all;
}

TEST(Mutate, EveryBreakStaysWithinItsElementOnTheExamples) {
  const auto examples = exampleOctets();
  ASSERT_GE(examples.size(), 5u);
  const Bytes& splice = examples.front().second;
  const ElementTable spliceElements = locateElements(splice);
  std::map<std::string, size_t> applied;
  for (const auto& [name, octets] : examples) {
    const ElementTable elements = locateElements(octets);
    const MutationInput input{octets, elements, splice, spliceElements};
    for (const BreakRule& rule : breakRules()) {
      for (size_t e = 0; e < elements.size(); ++e) {
        Edit edit;
        MadeBreak made;
        if (!makeBreak(rule, input, e, 0, true, made, &edit)) continue;
        ++applied[std::string(rule.name)];
        const std::string failure = checkBreakLocality(input, edit, made.variant, rule.reachesOn);
        EXPECT_EQ(failure, "") << name << ": " << rule.name << " at element " << e << " (" << made.description
                               << ")";
        // The check finds the rule where the variant says, and every other
        // departure in `also` (the examples are DER but the BER one, whose
        // own departures carry over).
        std::set<std::pair<size_t, uint16_t>> found, said;
        for (const Departure& d : checkOctets(made.variant.octets)) found.insert({d.offset, d.rule});
        if (rule.der) said.insert({made.variant.offset, static_cast<uint16_t>(rule.der - derRules().data())});
        for (const FurtherDeparture& d : made.also) said.insert({d.offset, d.rule});
        if (elements.departures().empty() && made.alsoMore == 0) {
          EXPECT_EQ(found, said) << name << ": " << rule.name << " at element " << e;
        } else if (elements.departures().empty()) {  // the listed ones, and as many more
          EXPECT_TRUE(std::includes(found.begin(), found.end(), said.begin(), said.end()));
          EXPECT_EQ(found.size(), said.size() + made.alsoMore) << name << ": " << rule.name << " at element " << e;
        } else {
          EXPECT_TRUE(std::includes(found.begin(), found.end(), said.begin(), said.end()))
              << name << ": " << rule.name << " at element " << e;
        }
      }
    }
  }
  // Every break no rule of X.690 names applies somewhere in the examples,
  // and so do most rules of DER (the examples hold no BMPString, no SET OF
  // of two components, ...).
  size_t der = 0;
  for (const BreakRule& rule : breakRules()) {
    if (!rule.der) {
      EXPECT_GT(applied[std::string(rule.name)], 0u) << rule.name;
    }
    der += rule.der && applied[std::string(rule.name)] > 0;
  }
  EXPECT_GE(der, 25u);
}

TEST(Mutate, FieldPathsNameTheElementsAsElementDefinitionsDoes) {
  // The command takes both from one walk: the same elements, in order of
  // index, with the same definitions.
  for (const auto& [name, in] : exampleOctets()) {
    SCOPED_TRACE(name);
    const ElementTable elements = locateElements(in);
    const std::vector<ElementDefinition> alone = elementDefinitions(in, elements, Naming{});
    std::vector<ElementDefinition> together;
    const FieldPaths fields(in, elements, Naming{}, &together);
    ASSERT_EQ(together.size(), alone.size());
    for (size_t k = 0; k < alone.size(); ++k) {
      EXPECT_EQ(together[k].index, alone[k].index) << k;
      EXPECT_EQ(together[k].node, alone[k].node) << k;
      EXPECT_EQ(together[k].component, alone[k].component) << k;
      if (k > 0) {
        EXPECT_LT(alone[k - 1].index, alone[k].index) << k;
      }
    }
    if (name == "certificate.txt") {
      EXPECT_GT(alone.size(), 50u);
      EXPECT_EQ(fields.of({0, 0, 1}), "tbsCertificate.serialNumber");
    }
  }
}

}  // namespace
}  // namespace tagsmith
