#include "check/primitive_rules.h"

#include <algorithm>

#include "check/rule_support.h"

namespace tagsmith::rules {

bool booleanLength(const ElementView& e, std::string& m) {
  if (e.contents.size() == 1) return false;
  m += octets(e.contents.size()) + " of contents";
  return true;
}

bool booleanValue(const ElementView& e, std::string& m) {
  if (e.contents.size() != 1 || e.contents[0] == 0x00 || e.contents[0] == 0xFF) return false;
  m += "TRUE as " + hexOctet(e.contents[0]);
  return true;
}

bool integerEmpty(const ElementView& e, std::string& m) {
  if (!e.contents.empty()) return false;
  m += "no contents octets";
  return true;
}

bool integerMinimal(const ElementView& e, std::string& m) {
  const auto c = e.contents;
  if (c.size() < 2 || !((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80))) return false;
  m += "a superfluous leading octet " + hexOctet(c[0]);
  return true;
}

bool bitStringInitial(const ElementView& e, std::string& m) {
  if (!e.contents.empty()) return false;
  m += "no initial octet";
  return true;
}

bool bitStringUnusedRange(const ElementView& e, std::string& m) {
  if (e.contents.empty() || e.contents[0] <= 7) return false;
  m += decimal(e.contents[0]) + " unused bits";
  return true;
}

bool bitStringUnusedEmpty(const ElementView& e, std::string& m) {
  if (e.contents.size() != 1 || e.contents[0] == 0) return false;
  m += decimal(e.contents[0]) + " unused bits and no bits";
  return true;
}

bool unusedBitsZero(const ElementView& e, std::string& m) {
  const auto c = e.contents;
  if (c.size() < 2 || c[0] == 0 || c[0] > 7) return false;
  const uint8_t last = c.back();
  if ((last & ((1u << c[0]) - 1)) == 0) return false;
  m += "unused bits set in the last octet " + hexOctet(last);
  return true;
}

bool nullEmpty(const ElementView& e, std::string& m) {
  if (e.contents.empty()) return false;
  m += octets(e.contents.size()) + " of contents";
  return true;
}

bool oidEmpty(const ElementView& e, std::string& m) {
  if (!e.contents.empty()) return false;
  m += "no subidentifier";
  return true;
}

bool oidMinimal(const ElementView& e, std::string& m) {
  bool start = true;
  for (size_t i = 0; i < e.contents.size(); ++i) {
    if (start && e.contents[i] == 0x80) {
      m += "a subidentifier with a leading octet 80, at contents octet " + decimal(i);
      return true;
    }
    start = (e.contents[i] & 0x80) == 0;
  }
  return false;
}

bool oidComplete(const ElementView& e, std::string& m) {
  if (e.contents.empty() || (e.contents.back() & 0x80) == 0) return false;
  m += "the last subidentifier is cut short";
  return true;
}

// ---------------------------------------------------------------------------
// REAL (X.690 8.5, 11.3).

RealForm parseReal(std::span<const uint8_t> c) {
  RealForm r;
  if (c.empty()) return r;  // plus zero
  const uint8_t first = c[0];
  if (first & 0x80) {
    r.kind = RealForm::Kind::binary;
    r.base = first >> 4 & 3;
    r.scale = first >> 2 & 3;
    if (r.base == 3) r.valid = false;  // reserved
    if ((first & 3) != 3) {
      r.exponentAt = 1;
      r.exponentOctets = (first & 3) + 1u;
    } else {
      if (c.size() < 2 || c[1] == 0) {  // the count of exponent octets, at least one
        r.valid = false;
        return r;
      }
      r.exponentAt = 2;
      r.exponentOctets = c[1];
    }
    r.mantissaAt = r.exponentAt + r.exponentOctets;
    if (r.mantissaAt > c.size()) r.valid = false;  // the exponent is cut short
    return r;
  }
  if (first & 0x40) {
    r.kind = RealForm::Kind::special;
    r.valid = first <= 0x43;  // 44 to 7f are reserved
    return r;
  }
  r.kind = RealForm::Kind::decimal;
  r.decimalForm = first & 0x3F;
  r.valid = r.decimalForm >= 1 && r.decimalForm <= 3;
  return r;
}

namespace {

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The mantissa N of a binary REAL of a valid layout.
std::span<const uint8_t> mantissaOf(std::span<const uint8_t> c, const RealForm& r) { return c.subspan(r.mantissaAt); }

bool allZero(std::span<const uint8_t> s) {
  return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool canonicalNr3(std::span<const uint8_t> s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t digits = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == digits || s[digits] == '0' || s[i - 1] == '0') return false;  // no mantissa, or a 0 at either end
  if (s.size() - i < 3 || s[i] != '.' || s[i + 1] != 'E') return false;
  i += 2;
  const auto exponent = s.subspan(i);
  if (exponent.size() == 2 && exponent[0] == '+' && exponent[1] == '0') return true;
  size_t k = exponent[0] == '-' ? 1 : 0;
  if (k == exponent.size() || exponent[k] == '0') return false;  // no digit, a leading 0, or "+"
  for (; k < exponent.size(); ++k)
    if (!isDigit(exponent[k])) return false;
  return true;
}

bool realForm(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.valid) return false;
  const uint8_t first = e.contents[0];
  switch (r.kind) {
    case RealForm::Kind::binary:
      if (r.base == 3)
        m += "the base bits 11, which are reserved";
      else
        m += "the exponent is cut short";
      break;
    case RealForm::Kind::special: m += "the special value " + hexOctet(first) + ", which is reserved"; break;
    default: m += "the decimal form " + hexOctet(first) + ", which is reserved"; break;
  }
  return true;
}

bool realSpecial(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.kind != RealForm::Kind::special || !r.valid || e.contents.size() == 1) return false;
  m += "the special value " + hexOctet(e.contents[0]) + " in " + octets(e.contents.size());
  return true;
}

bool realZero(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.kind != RealForm::Kind::binary || !r.valid || !allZero(mantissaOf(e.contents, r))) return false;
  m += "zero as a binary REAL of mantissa 0";
  return true;
}

bool realBase2(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.kind != RealForm::Kind::binary || !r.valid || (r.base == 0 && r.scale == 0)) return false;
  if (r.base != 0)
    m += r.base == 1 ? "base 8" : "base 16";
  else
    appendDecimal(m.append("a scaling factor F of "), r.scale);
  return true;
}

bool realMantissaOdd(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.kind != RealForm::Kind::binary || !r.valid) return false;
  const auto n = mantissaOf(e.contents, r);
  if (allZero(n) || (n.back() & 1) != 0) return false;
  m += "an even mantissa, ending in the octet " + hexOctet(n.back());
  return true;
}

bool realMantissaMinimal(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.kind != RealForm::Kind::binary || !r.valid) return false;
  const auto n = mantissaOf(e.contents, r);
  if (n.size() < 2 || n[0] != 0 || allZero(n)) return false;
  m += "a mantissa with a leading octet 00";
  return true;
}

bool realExponentMinimal(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.kind != RealForm::Kind::binary || !r.valid || r.exponentOctets < 2) return false;
  const uint8_t a = e.contents[r.exponentAt], b = e.contents[r.exponentAt + 1];
  if (!((a == 0x00 && b < 0x80) || (a == 0xFF && b >= 0x80))) return false;
  appendOctets(m.append("an exponent in "), r.exponentOctets).append(" with a superfluous leading octet ");
  appendHexOctet(m, a);
  return true;
}

bool realDecimalNr3(const ElementView& e, std::string& m) {
  const RealForm r = parseReal(e.contents);
  if (r.kind != RealForm::Kind::decimal || !r.valid) return false;
  if (r.decimalForm != 3) {
    m += r.decimalForm == 1 ? "a decimal REAL in the NR1 form" : "a decimal REAL in the NR2 form";
    return true;
  }
  if (canonicalNr3(e.contents.subspan(1))) return false;
  m += "a decimal REAL not in the canonical NR3 form";
  return true;
}


}  // namespace tagsmith::rules
