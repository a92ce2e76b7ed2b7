#include "decompile/preview.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "ber/tag.h"
#include "base/text.h"

namespace tagsmith {

namespace {

// Octets shown in hexadecimal (and as text) before the rest is left out.
constexpr size_t kShownOctets = 16;
// Integers of up to this many octets are written in decimal; the conversion
// takes time quadratic in the length.
constexpr size_t kDecimalOctets = 1024;
// Longer decimal numbers keep their first and last digits.
constexpr size_t kShownDigits = 48;

void appendCount(std::string& out, size_t n, const char* one, const char* many) {
  out += std::to_string(n);
  out += n == 1 ? one : many;
}

// "30 82 01 0a …  |0...|"
void appendOctets(std::string& out, std::span<const uint8_t> octets) {
  const size_t n = std::min(octets.size(), kShownOctets);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kHexDigits[octets[i] >> 4];
    out += kHexDigits[octets[i] & 0xF];
  }
  if (n < octets.size()) out += " …";
  out += "  |";
  for (size_t i = 0; i < n; ++i) out += octets[i] >= 0x20 && octets[i] < 0x7F ? static_cast<char>(octets[i]) : '.';
  out += n < octets.size() ? "…|" : "|";
}

// The two's complement integer of `contents` (X.690 8.3) in decimal.
std::string decimal(std::span<const uint8_t> contents) {
  const bool negative = (contents[0] & 0x80) != 0;
  std::vector<uint8_t> magnitude(contents.begin(), contents.end());
  if (negative) {  // the magnitude is the complement plus one
    for (uint8_t& b : magnitude) b = static_cast<uint8_t>(~b);
    for (size_t i = magnitude.size(); i-- > 0;)
      if (++magnitude[i] != 0) break;
  }
  std::vector<uint32_t> limbs;  // base 10^9, least significant first
  for (const uint8_t b : magnitude) {
    uint64_t carry = b;
    for (uint32_t& limb : limbs) {
      const uint64_t v = uint64_t{limb} * 256 + carry;
      limb = static_cast<uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    while (carry) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000));
      carry /= 1000000000;
    }
  }
  std::string digits = limbs.empty() ? "0" : std::to_string(limbs.back());
  for (size_t i = limbs.empty() ? 0 : limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    digits.append(9 - part.size(), '0').append(part);
  }
  if (digits.size() > kShownDigits) {
    const size_t n = digits.size();
    digits = digits.substr(0, kShownDigits / 2) + "…" + digits.substr(n - kShownDigits / 4) + " (" +
             std::to_string(n) + " digits)";
  }
  return negative ? "-" + digits : digits;
}

void appendInteger(std::string& out, std::span<const uint8_t> contents) {
  if (contents.size() <= kDecimalOctets) {
    out += decimal(contents);
    return;
  }
  appendCount(out, contents.size() * 8, "-bit integer ", "-bit integer ");
  appendOctets(out, contents);
}

void appendBitString(std::string& out, std::span<const uint8_t> contents) {
  const unsigned unused = contents[0];
  const size_t bits = (contents.size() - 1) * 8;
  if (unused > 7 || (bits == 0 && unused != 0)) {
    out += "unused-bits octet ";
    out += std::to_string(unused);
    out += ", not 0 to 7 with contents";
    return;
  }
  appendCount(out, bits - unused, " bit", " bits");
  out += ", ";
  appendCount(out, unused, " unused", " unused");
  if (bits == 0) return;
  out += ": ";
  if (bits - unused <= 32) {
    for (size_t i = 0; i < bits - unused; ++i) {
      if (i && i % 8 == 0) out += ' ';
      out += (contents[1 + i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
    }
    return;
  }
  appendOctets(out, contents.subspan(1));
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// UTCTime YYMMDDhhmm[ss] and GeneralizedTime YYYYMMDDhh[mm[ss[.f]]], then Z
// or a difference from UTC: "2026-12-17 20:46:47 UTC".
void appendTime(std::string& out, bool utcTime, std::span<const uint8_t> contents) {
  std::string_view s(reinterpret_cast<const char*>(contents.data()), contents.size());
  std::string zone;
  if (s.ends_with('Z')) {
    zone = " UTC";
    s.remove_suffix(1);
  } else if (s.size() > 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-') && digits(s.substr(s.size() - 4))) {
    zone.append(" UTC").append(s.substr(s.size() - 5, 3)).append(":").append(s.substr(s.size() - 2));
    s.remove_suffix(5);
  } else if (utcTime) {
    return;
  } else {
    zone = " local time";
  }
  std::string fraction;
  if (const size_t dot = s.find_first_of(".,"); !utcTime && dot != std::string_view::npos) {
    if (!digits(s.substr(dot + 1))) return;
    fraction.append(".").append(s.substr(dot + 1));
    s = s.substr(0, dot);
  }
  std::string year;
  if (utcTime) {
    if (s.size() != 10 && s.size() != 12) return;
    year.append(s[0] >= '5' ? "19" : "20").append(s.substr(0, 2));  // RFC 5280 4.1.2.5.1
    s.remove_prefix(2);
  } else {
    if (s.size() != 10 && s.size() != 12 && s.size() != 14) return;
    year = std::string(s.substr(0, 4));
    s.remove_prefix(4);
  }
  if (!digits(s)) return;
  out.append(year).append("-").append(s.substr(0, 2)).append("-").append(s.substr(2, 2));
  out.append(" ").append(s.substr(4, 2));
  s.remove_prefix(6);
  if (s.empty()) out += ":00";  // an hour alone
  for (; !s.empty(); s.remove_prefix(2)) out.append(":").append(s.substr(0, 2));
  out.append(fraction).append(zone);
}

}  // namespace

std::string previewContents(const Tag& tag, std::span<const uint8_t> contents, bool hasValue) {
  std::string out;
  if (tag.constructed) return out;
  if (contents.empty()) return hasValue ? out : "no contents";
  if (tag.tagClass == kClassUniversal) {
    switch (tag.number) {
      case universal::kInteger:
      case universal::kEnumerated:
        if (!hasValue) appendInteger(out, contents);
        return out;
      case universal::kBitString:
        appendBitString(out, contents);
        return out;
      case universal::kUtcTime:
      case universal::kGeneralizedTime:
        appendTime(out, tag.number == universal::kUtcTime, contents);
        if (!out.empty() || hasValue) return out;
        break;
      default:
        break;
    }
  }
  if (hasValue) return out;
  appendCount(out, contents.size(), " octet: ", " octets: ");
  appendOctets(out, contents);
  return out;
}

}  // namespace tagsmith
