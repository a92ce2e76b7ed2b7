#include "mutate/inverses.h"

#include <algorithm>
#include <cstddef>

#include "ber/reader.h"
#include "ber/writer.h"
#include "check/primitive_rules.h"
#include "check/rule_support.h"
#include "check/set_rules.h"
#include "check/string_rules.h"

namespace tagsmith {

namespace {

using namespace rules;

// ---------------------------------------------------------------------------
// What the inverses write with. Each inverse breaks its rule at one element
// whose whole encoding is known (its identifier, length and contents octets,
// and end-of-contents after an indefinite length: ElementView::endOfContents)
// and changes nothing else of it.

bool definite(const ElementView& e) { return e.header && !e.header->length.indefinite; }
// Of definite length, or of an indefinite length that end-of-contents ends
// (ElementView::endOfContents): an encoding whose whole is known.
bool whole(const ElementView& e) { return definite(e) || (e.header && e.endOfContents); }
// The end-of-contents octets after the contents, where the length is indefinite.
void appendEnd(const ElementView& e, std::vector<uint8_t>& out) {
  if (e.header->length.indefinite) out.insert(out.end(), {0x00, 0x00});
}
// Just after the element.
size_t endOf(const ElementView& e) {
  return e.offset + e.header->headerOctets + e.contents.size() + (e.header->length.indefinite ? 2 : 0);
}

// Appends identifier octets, the length of `contents` (in the fewest octets,
// or in 1 + `longForm`) and the contents.
void appendElement(std::vector<uint8_t>& out, std::span<const uint8_t> identifier, std::span<const uint8_t> contents,
                   int64_t longForm = 0) {
  out.insert(out.end(), identifier.begin(), identifier.end());
  (void)appendLength(out, static_cast<int64_t>(contents.size()), longForm);
  out.insert(out.end(), contents.begin(), contents.end());
}

// The element with its identifier octets replaced, its length and contents
// octets as they stand.
bool withIdentifier(const ElementView& e, const Tag& tag, std::vector<uint8_t>& out) {
  if (!whole(e) || appendTag(out, tag)) return false;
  const auto length = e.lengthOctets();
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), e.contents.begin(), e.contents.end());
  appendEnd(e, out);
  return true;
}

// The element with its contents given to `change`, which gives false where
// the rule cannot be broken.
template <class Change>
bool withContents(const ElementView& e, std::vector<uint8_t>& out, Change change) {
  if (!definite(e)) return false;
  std::vector<uint8_t> c(e.contents.begin(), e.contents.end());
  if (!change(c)) return false;
  appendElement(out, e.identifierOctets(), c);
  return true;
}

// The element with `contents` after its identifier: an indefinite length
// and end-of-contents when `endOfContents`, or none.
bool asIndefinite(const ElementView& e, bool endOfContents, std::vector<uint8_t>& out) {
  // Indefinite already: only its end-of-contents may go.
  if (!whole(e) || (e.header->length.indefinite && endOfContents)) return false;
  const auto id = e.identifierOctets();
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0x80);
  out.insert(out.end(), e.contents.begin(), e.contents.end());
  if (endOfContents) out.insert(out.end(), {0x00, 0x00});
  return true;
}

// Whether `contents` are whole elements of definite length, one after
// another.
bool holdsElements(std::span<const uint8_t> contents) {
  for (size_t pos = 0; pos < contents.size();) {
    HeaderFault fault;
    const auto tag = readTag(contents.subspan(pos), fault);
    if (!tag) return false;
    const auto length = readLength(contents.subspan(pos + tag->octets), fault);
    if (!length || length->indefinite || length->length > contents.size() - pos - tag->octets - length->octets)
      return false;
    pos += tag->octets + length->octets + static_cast<size_t>(length->length);
  }
  return true;
}

size_t base128Octets(uint32_t n) {
  size_t k = 1;
  for (n >>= 7; n != 0; n >>= 7) ++k;
  return k;
}

// Whether every component's tag reads.
bool componentTagsRead(const ElementView& e) {
  for (const auto c : e.components) {
    HeaderFault fault;
    if (!readTag(c, fault)) return false;
  }
  return true;
}

// The SET with components k - 1 and k swapped, for the first k where
// `swaps` says so.
template <class Swaps>
bool withComponentsSwapped(const ElementView& e, std::vector<uint8_t>& out, Swaps swaps) {
  if (!whole(e) || e.components.size() < 2 || !componentTagsRead(e)) return false;
  for (size_t k = 1; k < e.components.size(); ++k) {
    if (!swaps(k)) continue;
    const auto id = e.identifierOctets();
    const auto length = e.lengthOctets();
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), length.begin(), length.end());
    for (size_t j = 0; j < e.components.size(); ++j) {
      const auto c = e.components[j == k - 1 ? k : j == k ? k - 1 : j];
      out.insert(out.end(), c.begin(), c.end());
    }
    appendEnd(e, out);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The inverses, in the order of the rules' table.

bool breakTagShortForm(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (tag.number > 30 || tag.longForm != 0) return false;
  tag.longForm = 1;
  return withIdentifier(e, tag, out);
}

bool breakTagMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (tag.longForm != 0) return false;
  tag.longForm = static_cast<int64_t>(base128Octets(tag.number) + 1);
  return withIdentifier(e, tag, out);
}

bool breakPrimitiveForm(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (tag.constructed || !inTypes(*e.header, kPrimitiveTypes)) return false;
  tag.constructed = true;
  return withIdentifier(e, tag, out);
}

bool breakConstructedForm(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (!tag.constructed || !inTypes(*e.header, kConstructedTypes)) return false;
  tag.constructed = false;
  return withIdentifier(e, tag, out);
}

// The contents in two segments (one when too short to split), each an
// element of its own: BIT STRINGs with their initial octet, the unused bits
// in the last; OCTET STRINGs for the other types (X.690 8.6.4, 8.7.3, 8.23.6).
bool breakStringPrimitive(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (!definite(e) || tag.constructed || !inTypes(*e.header, kStringTypes)) return false;
  std::vector<uint8_t> segments;
  if (tag.number == kBitString) {
    if (e.contents.empty()) return false;
    const auto bits = e.contents.subspan(1);
    const size_t half = bits.size() / 2;
    std::vector<uint8_t> first{0x00}, second{e.contents[0]};
    first.insert(first.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(half));
    second.insert(second.end(), bits.begin() + static_cast<std::ptrdiff_t>(half), bits.end());
    const uint8_t id[] = {kBitString};
    if (half > 0) appendElement(segments, id, first);
    appendElement(segments, id, second);
  } else {
    const size_t half = e.contents.size() / 2;
    const uint8_t id[] = {kOctetString};
    if (half > 0) appendElement(segments, id, e.contents.first(half));
    appendElement(segments, id, e.contents.subspan(half));
  }
  tag.constructed = true;
  if (appendTag(out, tag)) return false;
  (void)appendLength(out, static_cast<int64_t>(segments.size()), 0);
  out.insert(out.end(), segments.begin(), segments.end());
  return true;
}

// Only where the contents are whole elements: noise in them would run on
// over the end-of-contents.
bool breakDefiniteLength(const ElementView& e, std::vector<uint8_t>& out) {
  return !e.primitive && e.header->tag.constructed && holdsElements(e.contents) && asIndefinite(e, true, out);
}

bool breakLengthMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  if (!whole(e) || e.header->length.longForm != 0) return false;
  int64_t octets = 0;
  for (uint64_t v = e.header->length.length; v != 0; v >>= 8) ++octets;
  appendElement(out, e.identifierOctets(), e.contents, e.header->length.length <= 127 ? 1 : octets + 1);
  return true;
}

bool breakLengthReserved(const ElementView& e, std::vector<uint8_t>& out) {
  if (!whole(e)) return false;
  appendElement(out, e.identifierOctets(), e.contents, 127);  // ff and 127 octets
  return true;
}

// The contents as one segment (a BIT STRING for a BIT STRING, else an
// OCTET STRING), so that they read back as the element's: contents that are
// no element would run on over the end-of-contents. The indefinite length
// departs from 10.1 too.
bool breakIndefinitePrimitive(const ElementView& e, std::vector<uint8_t>& out) {
  if (!definite(e) || e.header->tag.constructed) return false;
  const auto id = e.identifierOctets();
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0x80);
  const uint8_t segment[] = {e.header->tag.tagClass == kClassUniversal && e.header->tag.number == kBitString
                                 ? static_cast<uint8_t>(kBitString)
                                 : static_cast<uint8_t>(kOctetString)};
  appendElement(out, segment, e.contents);
  out.insert(out.end(), {0x00, 0x00});
  return true;
}

bool breakEocMissing(const ElementView& e, std::vector<uint8_t>& out) {
  return !e.primitive && e.header->tag.constructed && asIndefinite(e, false, out);
}

bool breakEocUnexpected(const ElementView& e, std::vector<uint8_t>& out) {
  if (e.primitive || !e.header->tag.constructed) return false;
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.begin(), {0x00, 0x00});
    return true;
  });
}

// A length one more than all that follows the length octets, to the end of
// the input: past the enclosing element's end, wherever the element stands.
bool breakLengthBeyond(const ElementView& e, std::vector<uint8_t>& out) {
  if (!whole(e)) return false;
  const size_t end = endOf(e);
  const auto id = e.identifierOctets();
  out.insert(out.end(), id.begin(), id.end());
  (void)appendLength(out, static_cast<int64_t>(e.contents.size() + (e.input.size() - end) + 1), 0);
  out.insert(out.end(), e.contents.begin(), e.contents.end());
  return true;
}

// The identifier octets, and an initial length octet that announces 126
// more: cut short wherever fewer follow before the enclosing element ends.
bool breakElementTruncated(const ElementView& e, std::vector<uint8_t>& out) {
  if (!whole(e)) return false;
  const auto id = e.identifierOctets();
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0xFE);
  return true;
}

// Nothing: the input that is this element alone emptied.
bool breakInputEmpty(const ElementView& e, std::vector<uint8_t>&) {
  return definite(e) && e.depth == 0 && e.offset == 0 && e.header->headerOctets + e.contents.size() == e.input.size();
}

bool breakTrailingOctets(const ElementView& e, std::vector<uint8_t>& out) {
  if (!whole(e) || e.depth != 0 || e.index != 0) return false;
  const auto octets = e.input.subspan(e.offset, endOf(e) - e.offset);
  out.assign(octets.begin(), octets.end());
  out.insert(out.end(), {kNull, 0x00});  // a NULL after it
  return true;
}

bool breakBooleanLength(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() != 1) return false;
    c.push_back(c[0]);
    return true;
  });
}

bool breakBooleanValue(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() != 1 || c[0] != 0xFF) return false;
    c[0] = 0x01;
    return true;
  });
}

bool breakIntegerEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.clear();
    return true;
  });
}

bool breakIntegerMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.insert(c.begin(), c[0] < 0x80 ? 0x00 : 0xFF);  // the same value
    return true;
  });
}

bool breakBitStringInitial(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.clear();
    return true;
  });
}

bool breakBitStringUnusedRange(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty() || c[0] > 7) return false;
    c[0] = 8;
    return true;
  });
}

bool breakBitStringUnusedEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() == 1 && c[0] != 0) return false;
    c.assign(1, 7);  // no bits, 7 of them unused
    return true;
  });
}

// The last bit set and counted as unused: one unused bit where there were
// none.
bool breakUnusedBitsZero(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() < 2 || c[0] > 7) return false;
    c[0] = std::max<uint8_t>(c[0], 1);
    c.back() |= 1;
    return true;
  });
}

bool breakNullEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.push_back(0x00);
    return true;
  });
}

bool breakOidEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.clear();
    return true;
  });
}

bool breakOidMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.insert(c.begin(), 0x80);  // before the first subidentifier
    return true;
  });
}

bool breakOidComplete(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty() || (c.back() & 0x80) != 0) return false;
    // A last subidentifier of the one octet 00 would begin with 80 once cut
    // short, which 8.19.2 forbids too: one more octet begins another, cut short.
    if (c.back() == 0x00 && (c.size() == 1 || (c[c.size() - 2] & 0x80) == 0)) {
      c.push_back(0x81);
    } else {
      c.back() |= 0x80;
    }
    return true;
  });
}

// REAL. The binary ones change the first octet's fields, the exponent or
// the mantissa N in place (X.690 8.5.7).

bool isBinaryReal(const std::vector<uint8_t>& c, RealForm& r) {
  r = parseReal(c);
  return r.kind == RealForm::Kind::binary && r.valid;
}

bool breakRealForm(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    RealForm r;
    if (!isBinaryReal(c, r)) return false;
    c[0] |= 0x30;
    return true;
  });
}

bool breakRealSpecial(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    const RealForm r = parseReal(c);
    if (r.kind != RealForm::Kind::special || !r.valid || c.size() != 1) return false;
    c.push_back(0x00);
    return true;
  });
}

bool breakRealZero(const ElementView& e, std::vector<uint8_t>& out) {
  if (!definite(e) || !e.contents.empty()) return false;
  static constexpr uint8_t kZero[] = {0x80, 0x00, 0x00};
  appendElement(out, e.identifierOctets(), kZero);
  return true;
}

bool breakRealBase2(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    RealForm r;
    if (!isBinaryReal(c, r) || r.base != 0) return false;
    c[0] |= 0x10;
    return true;
  });
}

bool breakRealMantissaOdd(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    RealForm r;
    if (!isBinaryReal(c, r) || r.mantissaAt == c.size() ||
        std::all_of(c.begin() + static_cast<std::ptrdiff_t>(r.mantissaAt), c.end(), [](uint8_t b) { return b == 0; }))
      return false;
    c.push_back(0x00);
    return true;
  });
}

bool breakRealMantissaMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    RealForm r;
    if (!isBinaryReal(c, r) || r.mantissaAt == c.size() || c[r.mantissaAt] == 0) return false;
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(r.mantissaAt), 0x00);
    return true;
  });
}

bool breakRealExponentMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    RealForm r;
    if (!isBinaryReal(c, r) || (c[0] & 3) != 0) return false;
    c[0] = static_cast<uint8_t>(c[0] | 1);  // two exponent octets
    c.insert(c.begin() + 1, c[1] >= 0x80 ? 0xFF : 0x00);
    return true;
  });
}

bool breakRealDecimalNr3(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    const RealForm r = parseReal(c);
    if (r.kind != RealForm::Kind::decimal || r.decimalForm != 3 || !canonicalNr3(std::span(c).subspan(1)))
      return false;
    c.insert(c.begin() + 1, ' ');
    return true;
  });
}

bool breakUtcTimeFormat(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseUtcTime(c).valid) return false;
    c[2] = '1';  // month 13
    c[3] = '3';
    return true;
  });
}

bool breakUtcTimeZulu(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseUtcTime(c).zulu) return false;
    c.pop_back();
    c.insert(c.end(), {'+', '0', '0', '0', '0'});
    return true;
  });
}

bool breakUtcTimeSeconds(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseUtcTime(c).seconds) return false;
    c.erase(c.begin() + 10, c.begin() + 12);
    return true;
  });
}

bool breakGeneralizedTimeFormat(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseGeneralizedTime(c).valid) return false;
    c[4] = '1';  // month 13
    c[5] = '3';
    return true;
  });
}

bool breakGeneralizedTimeZulu(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseGeneralizedTime(c).zulu) return false;
    c.pop_back();  // a local time
    return true;
  });
}

bool breakGeneralizedTimeSeconds(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseGeneralizedTime(c).seconds) return false;
    c.erase(c.begin() + 12, c.begin() + 14);
    return true;
  });
}

// A trailing zero: a fraction ".0" where there is none, or a 0 after the
// fraction's digits.
bool breakGeneralizedTimeFraction(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    const TimeForm t = parseGeneralizedTime(c);
    if (!t.valid) return false;
    size_t i = 10;
    while (i < c.size() && isDecimalDigit(c[i])) ++i;
    if (t.decimalMark == 0) {
      c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), {'.', '0'});
      return true;
    }
    for (++i; i < c.size() && isDecimalDigit(c[i]); ++i) {
    }
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), '0');
    return true;
  });
}

// A comma: in the place of the full stop, or before a fraction ",5" where
// there is none.
bool breakGeneralizedTimeDecimalPoint(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    const TimeForm t = parseGeneralizedTime(c);
    if (!t.valid || t.decimalMark == ',') return false;
    size_t i = 10;
    while (i < c.size() && isDecimalDigit(c[i])) ++i;
    if (t.decimalMark == '.') {
      c[i] = ',';
    } else {
      c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), {',', '5'});
    }
    return true;
  });
}

// A letter at the end.
bool breakNumericChars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {'A'});
    return true;
  });
}

// An at sign at the end.
bool breakPrintableChars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {'@'});
    return true;
  });
}

// An octet 80 at the end.
bool breakIa5Chars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0x80});
    return true;
  });
}

// A line feed at the end.
bool breakVisibleChars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {'\n'});
    return true;
  });
}

// An overlong encoding of "/" at the end.
// Hour 24, its minutes and seconds 00, where there is no fraction.
bool breakGeneralizedTimeMidnight(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    const TimeForm t = parseGeneralizedTime(c);
    if (!t.valid || t.midnight || t.decimalMark != 0) return false;
    c[8] = '2';
    c[9] = '4';
    for (size_t i = 10; i < 14 && i < c.size() && isDecimalDigit(static_cast<char>(c[i])); ++i) c[i] = '0';
    return true;
  });
}

bool breakUtf8Valid(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0xC0, 0xAF});
    return true;
  });
}

// One octet more.
bool breakBmpLength(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0x00});
    return true;
  });
}

// One octet more.
bool breakUniversalLength(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0x00});
    return true;
  });
}

bool breakSetOfOrder(const ElementView& e, std::vector<uint8_t>& out) {
  // Components all of one tag (the whole number compared).
  if (!componentTagsRead(e)) return false;
  for (const auto c : e.components)
    if (compareTags(c, e.components[0]) != 0) return false;
  return withComponentsSwapped(e, out, [&e](size_t k) { return comparePadded(e.components[k - 1], e.components[k]) < 0; });
}

bool breakSetOrder(const ElementView& e, std::vector<uint8_t>& out) {
  return withComponentsSwapped(e, out, [&e](size_t k) { return compareTags(e.components[k - 1], e.components[k]) < 0; });
}

// ---------------------------------------------------------------------------
// Where a definition names the element (check/definition_rules.h).

// The identifier and length octets of a tag of the definitions (numbers
// below 31), and the contents.
bool appendDefinedElement(std::vector<uint8_t>& out, TagKey tag, bool constructed, const std::vector<uint8_t>& contents) {
  const uint32_t number = tag & 0xFFFFFF;
  if (number >= 31 || contents.size() >= 128) return false;
  out.push_back(static_cast<uint8_t>((tag >> 24) | (constructed ? 0x20 : 0) | number));
  out.push_back(static_cast<uint8_t>(contents.size()));
  out.insert(out.end(), contents.begin(), contents.end());
  return true;
}

// Adds the first DEFAULT component of a SEQUENCE that it leaves out, with
// its default value (an element of the definitions' tags).
bool breakDefaultEncoded(const ElementView& e, std::vector<uint8_t>& out) {
  if (!e.schema || e.primitive) return false;
  const Schema& s = *e.schema;
  const SchemaNode& node = s.nodes[e.schemaNode];
  if (node.kind != NodeKind::sequence) return false;
  size_t child = 0, at = 0;
  for (uint32_t i = 0; i < node.count; ++i) {
    const SchemaField& f = s.fields[node.first + i];
    const SchemaRef& ref = s.refs[f.ref];
    if (child < e.components.size()) {
      HeaderFault fault;
      const auto tag = readTag(e.components[child], fault);
      if (tag && (ref.tags[0] == kNoTag || ref.tags[0] == tagKey(tag->tag))) {
        at += e.components[child++].size();
        continue;
      }
    }
    if (f.defaultValue != kNone && ref.tags[ref.count - 1] != kNoTag) {
      std::vector<uint8_t> encoding(s.defaults[f.defaultValue].begin(), s.defaults[f.defaultValue].end());
      for (size_t k = ref.count; k-- > 0;) {
        std::vector<uint8_t> outer;
        if (!appendDefinedElement(outer, ref.tags[k], k + 1 < ref.count, encoding)) return false;
        encoding = std::move(outer);
      }
      return withContents(e, out, [&](std::vector<uint8_t>& c) {
        c.insert(c.begin() + static_cast<ptrdiff_t>(at), encoding.begin(), encoding.end());
        return true;
      });
    }
    if (!f.optional) return false;
  }
  return false;
}

// One more bit, 0, at the end of a named bit list.
bool breakNamedBitsTrailing(const ElementView& e, std::vector<uint8_t>& out) {
  if (!e.schema || !e.primitive) return false;
  const SchemaNode& node = e.schema->nodes[e.schemaNode];
  if (node.kind != NodeKind::leaf || node.universal != universal::kBitString || node.count == 0) return false;
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty() || c[0] > 7) return false;
    if (c[0] > 0 && c.size() > 1) {
      --c[0];
    } else {
      c[0] = 7;
      c.push_back(0x00);
    }
    return true;
  });
}

constexpr DerInverse kInverses[] = {
    {
        .rule = "tag-short-form",
        .breakAt = breakTagShortForm,
        .breaks = "a tag number of 30 or less in the long form",
    },
    {
        .rule = "tag-minimal",
        .breakAt = breakTagMinimal,
        .breaks = "the tag number in the long form with a leading octet 80",
    },
    {
        .rule = "primitive-form",
        .breakAt = breakPrimitiveForm,
        .breaks = "the constructed bit set on a BOOLEAN, INTEGER, NULL, OBJECT IDENTIFIER, ...",
    },
    {
        .rule = "constructed-form",
        .breakAt = breakConstructedForm,
        .breaks = "the constructed bit cleared on a SEQUENCE or SET",
    },
    {
        .rule = "string-primitive",
        .breakAt = breakStringPrimitive,
        .breaks = "a string split into a constructed one of two segments",
    },
    {
        .rule = "definite-length",
        .breakAt = breakDefiniteLength,
        .breaks = "an indefinite length and end-of-contents instead of the definite length",
    },
    {
        .rule = "length-minimal",
        .breakAt = breakLengthMinimal,
        .breaks = "the length in one more octet than it needs",
    },
    {
        .rule = "length-reserved",
        .breakAt = breakLengthReserved,
        .breaks = "the length in the long form of 127 octets, whose initial octet is ff",
    },
    {
        .rule = "indefinite-primitive",
        .breakAt = breakIndefinitePrimitive,
        .breaks = "an indefinite length and end-of-contents on a primitive element",
        .reachesOn = true,
    },
    {
        .rule = "eoc-missing",
        .breakAt = breakEocMissing,
        .breaks = "an indefinite length without end-of-contents",
        .reachesOn = true,
    },
    {
        .rule = "eoc-unexpected",
        .breakAt = breakEocUnexpected,
        .breaks = "end-of-contents octets first inside a definite length",
    },
    {
        .rule = "length-beyond",
        .breakAt = breakLengthBeyond,
        .breaks = "a length past the end of the input",
        .reachesOn = true,
    },
    {
        .rule = "element-truncated",
        .breakAt = breakElementTruncated,
        .breaks = "the element cut short inside its length octets",
        .reachesOn = true,
    },
    {
        .rule = "trailing-octets",
        .breakAt = breakTrailingOctets,
        .breaks = "a NULL after the first element",
    },
    {
        .rule = "input-empty",
        .breakAt = breakInputEmpty,
        .breaks = "the input emptied, where it is one element",
    },
    {
        .rule = "boolean-length",
        .breakAt = breakBooleanLength,
        .breaks = "a BOOLEAN of two octets",
    },
    {
        .rule = "boolean-value",
        .breakAt = breakBooleanValue,
        .breaks = "TRUE as 01",
    },
    {
        .rule = "integer-empty",
        .breakAt = breakIntegerEmpty,
        .breaks = "an INTEGER or ENUMERATED without contents",
    },
    {
        .rule = "integer-minimal",
        .breakAt = breakIntegerMinimal,
        .breaks = "a superfluous leading octet 00 or ff, the value kept",
    },
    {
        .rule = "bitstring-initial",
        .breakAt = breakBitStringInitial,
        .breaks = "a BIT STRING without contents",
    },
    {
        .rule = "bitstring-unused-range",
        .breakAt = breakBitStringUnusedRange,
        .breaks = "8 unused bits",
    },
    {
        .rule = "bitstring-unused-empty",
        .breakAt = breakBitStringUnusedEmpty,
        .breaks = "a BIT STRING of no bits with 7 unused",
    },
    {
        .rule = "unused-bits-zero",
        .breakAt = breakUnusedBitsZero,
        .breaks = "an unused bit set",
    },
    {
        .rule = "null-empty",
        .breakAt = breakNullEmpty,
        .breaks = "a NULL with one contents octet",
    },
    {
        .rule = "oid-empty",
        .breakAt = breakOidEmpty,
        .breaks = "an OBJECT IDENTIFIER or RELATIVE-OID without contents",
    },
    {
        .rule = "oid-minimal",
        .breakAt = breakOidMinimal,
        .breaks = "a leading octet 80 in the first subidentifier",
    },
    {
        .rule = "oid-complete",
        .breakAt = breakOidComplete,
        .breaks = "the last subidentifier cut short (its last octet has bit 8 set)",
    },
    {
        .rule = "real-form",
        .breakAt = breakRealForm,
        .breaks = "the reserved base bits 11 on a binary REAL",
    },
    {
        .rule = "real-special",
        .breakAt = breakRealSpecial,
        .breaks = "a special REAL value followed by an octet 00",
    },
    {
        .rule = "real-zero",
        .breakAt = breakRealZero,
        .breaks = "plus zero as a binary REAL: base 2, exponent 0, mantissa 0",
    },
    {
        .rule = "real-base-2",
        .breakAt = breakRealBase2,
        .breaks = "base 8 in place of base 2",
    },
    {
        .rule = "real-mantissa-odd",
        .breakAt = breakRealMantissaOdd,
        .breaks = "a binary REAL's mantissa times 256: an octet 00 after it",
    },
    {
        .rule = "real-mantissa-minimal",
        .breakAt = breakRealMantissaMinimal,
        .breaks = "an octet 00 before a binary REAL's mantissa",
    },
    {
        .rule = "real-exponent-minimal",
        .breakAt = breakRealExponentMinimal,
        .breaks = "a binary REAL's exponent in two octets where one would do",
    },
    {
        .rule = "real-decimal-nr3",
        .breakAt = breakRealDecimalNr3,
        .breaks = "a space before the digits of a decimal REAL",
    },
    {
        .rule = "utctime-format",
        .breakAt = breakUtcTimeFormat,
        .breaks = "a UTCTime in month 13",
    },
    {
        .rule = "utctime-zulu",
        .breakAt = breakUtcTimeZulu,
        .breaks = "a UTCTime ending in +0000 instead of Z",
    },
    {
        .rule = "utctime-seconds",
        .breakAt = breakUtcTimeSeconds,
        .breaks = "a UTCTime without its seconds",
    },
    {
        .rule = "gentime-format",
        .breakAt = breakGeneralizedTimeFormat,
        .breaks = "a GeneralizedTime in month 13",
    },
    {
        .rule = "gentime-zulu",
        .breakAt = breakGeneralizedTimeZulu,
        .breaks = "a GeneralizedTime without Z: a local time",
    },
    {
        .rule = "gentime-seconds",
        .breakAt = breakGeneralizedTimeSeconds,
        .breaks = "a GeneralizedTime without its seconds",
    },
    {
        .rule = "gentime-fraction",
        .breakAt = breakGeneralizedTimeFraction,
        .breaks = "a GeneralizedTime fraction with a trailing zero",
    },
    {
        .rule = "gentime-decimal-point",
        .breakAt = breakGeneralizedTimeDecimalPoint,
        .breaks = "a comma before the fraction of a GeneralizedTime",
    },
    {
        .rule = "gentime-midnight",
        .breakAt = breakGeneralizedTimeMidnight,
        .breaks = "a GeneralizedTime at hour 24",
    },
    {
        .rule = "numeric-chars",
        .breakAt = breakNumericChars,
        .breaks = "a letter in a NumericString",
    },
    {
        .rule = "printable-chars",
        .breakAt = breakPrintableChars,
        .breaks = "an @ in a PrintableString",
    },
    {
        .rule = "ia5-chars",
        .breakAt = breakIa5Chars,
        .breaks = "an octet 80 in an IA5String",
    },
    {
        .rule = "visible-chars",
        .breakAt = breakVisibleChars,
        .breaks = "a line feed in a VisibleString",
    },
    {
        .rule = "utf8-valid",
        .breakAt = breakUtf8Valid,
        .breaks = "an overlong encoding in a UTF8String",
    },
    {
        .rule = "bmp-length",
        .breakAt = breakBmpLength,
        .breaks = "a BMPString of an odd number of octets",
    },
    {
        .rule = "universal-length",
        .breakAt = breakUniversalLength,
        .breaks = "a UniversalString one octet longer",
    },
    {
        .rule = "set-of-order",
        .breakAt = breakSetOfOrder,
        .breaks = "two components of a SET OF swapped out of order",
    },
    {
        .rule = "set-order",
        .breakAt = breakSetOrder,
        .breaks = "two components of a SET swapped out of their tags' order",
    },
    {
        .rule = "default-encoded",
        .breakAt = breakDefaultEncoded,
        .breaks = "the first DEFAULT component a SEQUENCE leaves out, added with its default value",
    },
    {
        .rule = "named-bits-trailing",
        .breakAt = breakNamedBitsTrailing,
        .breaks = "one more bit, 0, at the end of a named bit list",
    },
};

}  // namespace

std::span<const DerInverse> derInverses() { return kInverses; }

const DerInverse* inverseOf(std::string_view rule) {
  for (const DerInverse& i : kInverses)
    if (i.rule == rule) return &i;
  return nullptr;
}

bool breakRuleAt(const DerRule& rule, const DerInverse& inverse, const ElementView& at, std::vector<uint8_t>& encoding) {
  if (!at.header) return false;
  if (tagsmith::at(rule.site, RuleSite::contents) && (!at.primitive || !rules::inTypes(*at.header, rule.types)))
    return false;
  if (tagsmith::at(rule.site, RuleSite::components) &&
      (!rules::isUniversal(*at.header, kSet) || !at.header->tag.constructed || at.components.size() < 2))
    return false;
  if (tagsmith::at(rule.site, RuleSite::definition) && (!at.schema || at.schemaNode == kNone)) return false;
  return inverse.breakAt(at, encoding);
}


}  // namespace tagsmith
