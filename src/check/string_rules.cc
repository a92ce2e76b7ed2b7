#include "check/string_rules.h"

#include <array>
#include <string_view>

#include "check/rule_support.h"

namespace tagsmith::rules {

namespace {

bool digitsAt(std::span<const uint8_t> s, size_t i, size_t n) {
  if (i + n > s.size()) return false;
  for (size_t k = i; k < i + n; ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

unsigned valueAt(std::span<const uint8_t> s, size_t i) { return (s[i] - '0') * 10u + (s[i + 1] - '0'); }

// A time difference "+hhmm" (hh alone too for GeneralizedTime) ending the
// string at `i`.
bool differenceAt(std::span<const uint8_t> s, size_t i, bool minutesOptional) {
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  if (!digitsAt(s, i + 1, 2) || valueAt(s, i + 1) > 23) return false;
  if (i + 3 == s.size()) return minutesOptional;
  return i + 5 == s.size() && digitsAt(s, i + 3, 2) && valueAt(s, i + 3) <= 59;
}

bool dateTimeValid(std::span<const uint8_t> s, size_t month, unsigned lastHour = 23) {
  const unsigned mo = valueAt(s, month), d = valueAt(s, month + 2), h = valueAt(s, month + 4);
  return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h <= lastHour;
}

}  // namespace

TimeForm parseUtcTime(std::span<const uint8_t> s) {
  TimeForm t;
  if (!digitsAt(s, 0, 10) || !dateTimeValid(s, 2) || valueAt(s, 8) > 59) return t;
  size_t i = 10;
  if (digitsAt(s, i, 2)) {
    if (valueAt(s, i) > 59) return t;
    t.seconds = true;
    i += 2;
  }
  if (i + 1 == s.size() && s[i] == 'Z') {
    t.zulu = t.valid = true;
  } else {
    t.valid = differenceAt(s, i, false);
  }
  return t;
}

TimeForm parseGeneralizedTime(std::span<const uint8_t> s) {
  TimeForm t;
  if (!digitsAt(s, 0, 10) || !dateTimeValid(s, 4, 24)) return t;
  t.midnight = valueAt(s, 8) == 24;
  size_t i = 10;
  if (digitsAt(s, i, 2)) {
    if (valueAt(s, i) > (t.midnight ? 0 : 59)) return t;
    i += 2;
    if (digitsAt(s, i, 2)) {
      if (valueAt(s, i) > (t.midnight ? 0 : 60)) return t;  // a leap second
      t.seconds = true;
      i += 2;
    }
  }
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    t.decimalMark = static_cast<char>(s[i]);
    const size_t first = ++i;
    while (i < s.size() && isDecimalDigit(s[i])) {
      if (t.midnight && s[i] != '0') return t;
      ++i;
    }
    t.fraction = i - first;
    if (t.fraction == 0) return t;  // a decimal mark without a fraction
    t.trailingZero = s[i - 1] == '0';
  }
  if (i == s.size()) {
    t.valid = true;  // local time
  } else if (i + 1 == s.size() && s[i] == 'Z') {
    t.zulu = t.valid = true;
  } else {
    t.valid = differenceAt(s, i, true);
  }
  return t;
}

bool utcTimeFormat(const ElementView& e, std::string& m) {
  if (parseUtcTime(e.contents).valid) return false;
  m += "not a UTCTime of the form YYMMDDhhmm[ss]Z";
  return true;
}

bool utcTimeZulu(const ElementView& e, std::string& m) {
  const TimeForm t = parseUtcTime(e.contents);
  if (!t.valid || t.zulu) return false;
  m += "a time difference instead of Z";
  return true;
}

bool utcTimeSeconds(const ElementView& e, std::string& m) {
  const TimeForm t = parseUtcTime(e.contents);
  if (!t.valid || t.seconds) return false;
  m += "no seconds";
  return true;
}

bool generalizedTimeFormat(const ElementView& e, std::string& m) {
  if (parseGeneralizedTime(e.contents).valid) return false;
  m += "not a GeneralizedTime of the form YYYYMMDDhh[mm[ss]][.f][Z]";
  return true;
}

bool generalizedTimeZulu(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || t.zulu) return false;
  const auto rest = e.contents.subspan(10);
  const bool difference = std::find_if(rest.begin(), rest.end(), [](uint8_t c) { return c == '+' || c == '-'; }) !=
                          rest.end();
  m += difference ? "a time difference instead of Z" : "a local time, without Z";
  return true;
}

bool generalizedTimeSeconds(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || t.seconds) return false;
  m += "no seconds";
  return true;
}

bool generalizedTimeFraction(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || !t.trailingZero) return false;
  m += "a fraction with a trailing zero";
  return true;
}

bool generalizedTimeDecimalPoint(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || t.decimalMark != ',') return false;
  m += "a comma before the fraction";
  return true;
}

bool generalizedTimeMidnight(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || !t.midnight) return false;
  m += "midnight as hour 24";
  return true;
}

namespace {

// Character sets: a bit for each set an octet belongs to.
enum : uint8_t { kNumericChar = 1, kPrintableChar = 2, kVisibleChar = 4, kIa5Char = 8 };

constexpr std::array<uint8_t, 256> kCharSets = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] |= kIa5Char;
  for (int c = 0x20; c < 0x7F; ++c) t[c] |= kVisibleChar;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kNumericChar | kPrintableChar;
  t[' '] |= kNumericChar | kPrintableChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kPrintableChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kPrintableChar;
  for (const char c : std::string_view("'()+,-./:=?")) t[static_cast<uint8_t>(c)] |= kPrintableChar;
  return t;
}();

bool outsideSet(const ElementView& e, uint8_t set, std::string_view type, std::string& m) {
  const auto c = e.contents;
  for (size_t i = 0; i < c.size(); ++i) {
    if (kCharSets[c[i]] & set) continue;
    m += "octet " + hexOctet(c[i]);
    if (c[i] > 0x20 && c[i] < 0x7F) m.append(" '").append(1, static_cast<char>(c[i])).append("'");
    m += ", at contents octet " + decimal(i) + ", is no " + std::string(type) + " character";
    return true;
  }
  return false;
}


}  // namespace

bool numericChars(const ElementView& e, std::string& m) { return outsideSet(e, kNumericChar, "NumericString", m); }

bool printableChars(const ElementView& e, std::string& m) {
  return outsideSet(e, kPrintableChar, "PrintableString", m);
}

bool ia5Chars(const ElementView& e, std::string& m) { return outsideSet(e, kIa5Char, "IA5String", m); }

bool visibleChars(const ElementView& e, std::string& m) { return outsideSet(e, kVisibleChar, "VisibleString", m); }

bool utf8Valid(const ElementView& e, std::string& m) {
  const std::string_view s(reinterpret_cast<const char*>(e.contents.data()), e.contents.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const int n = decodeUTF8(s.substr(i), cp);
    if (n == 0) {
      m += "ill-formed UTF-8 at contents octet " + decimal(i);
      return true;
    }
    i += static_cast<size_t>(n);
  }
  return false;
}

bool bmpLength(const ElementView& e, std::string& m) {
  if (e.contents.size() % 2 == 0) return false;
  m += octets(e.contents.size()) + ", not a whole number of 2-octet characters";
  return true;
}

bool universalLength(const ElementView& e, std::string& m) {
  if (e.contents.size() % 4 == 0) return false;
  m += octets(e.contents.size()) + ", not a whole number of 4-octet characters";
  return true;
}

bool stringMayDepart(const ElementView& e) {
  switch (e.header->tag.number) {
    case kUtcTime: {
      const TimeForm t = parseUtcTime(e.contents);
      return !t.valid || !t.zulu || !t.seconds;
    }
    case kGeneralizedTime: {
      const TimeForm t = parseGeneralizedTime(e.contents);
      return !t.valid || !t.zulu || !t.seconds || t.decimalMark != 0 || t.midnight;
    }
    default:
      return true;
  }
}

}  // namespace tagsmith::rules
