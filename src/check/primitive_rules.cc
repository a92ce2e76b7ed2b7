#include "check/primitive_rules.h"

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

bool primitiveMayDepart(const ElementView& e) {
  const auto c = e.contents;
  switch (e.header->tag.number) {
    case kInteger:
    case kEnumerated:
      return c.empty() || (c.size() >= 2 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80)));
    case kObjectIdentifier:
    case kRelativeOid: {
      if (c.empty() || (c.back() & 0x80) != 0 || c[0] == 0x80) return true;
      for (size_t i = 1; i < c.size(); ++i)
        if (c[i] == 0x80 && (c[i - 1] & 0x80) == 0) return true;
      return false;
    }
    case kBoolean:
      return c.size() != 1 || (c[0] != 0x00 && c[0] != 0xFF);
    case kNull:
      return !c.empty();
    case kBitString:
      return c.empty() || c[0] > 7 || (c.size() == 1 && c[0] != 0) || (c.back() & ((1u << c[0]) - 1)) != 0;
    default:
      return true;
  }
}

}  // namespace tagsmith::rules
