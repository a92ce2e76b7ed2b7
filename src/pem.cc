#include "pem.h"

#include <cstring>

namespace tagsmith {

namespace {

constexpr size_t kLineOctets = 48;  // 48 octets make one line of 64 characters

uint8_t* appendText(uint8_t* p, std::string_view s) {
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Writes the 4 characters of three octets.
inline uint8_t* encodeGroup(uint8_t* p, const uint8_t* in) {
  const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  p[0] = static_cast<uint8_t>(kBase64Alphabet[v >> 18]);
  p[1] = static_cast<uint8_t>(kBase64Alphabet[(v >> 12) & 0x3F]);
  p[2] = static_cast<uint8_t>(kBase64Alphabet[(v >> 6) & 0x3F]);
  p[3] = static_cast<uint8_t>(kBase64Alphabet[v & 0x3F]);
  return p + 4;
}

}  // namespace

Bytes encodePEM(std::string_view label, std::span<const uint8_t> data) {
  constexpr std::string_view beginHead = "-----BEGIN ", endHead = "-----END ",
                             tail = "-----\n";
  const size_t n = data.size();
  const size_t chars = (n + 2) / 3 * 4;
  const size_t lines = (chars + 63) / 64;
  const size_t size = beginHead.size() + endHead.size() + 2 * (label.size() + tail.size()) +
                      chars + lines;

  Bytes out(size);
  uint8_t* p = out.data();
  p = appendText(p, beginHead);
  p = appendText(p, label);
  p = appendText(p, tail);

  const uint8_t* in = data.data();
  const uint8_t* const fullLinesEnd = in + n / kLineOctets * kLineOctets;
  while (in != fullLinesEnd) {
    for (size_t g = 0; g < kLineOctets / 3; ++g, in += 3) p = encodeGroup(p, in);
    *p++ = '\n';
  }

  // The last, shorter line: whole groups, then 1 or 2 octets with padding.
  const size_t rest = n % kLineOctets;
  if (rest != 0) {
    for (size_t g = 0; g < rest / 3; ++g, in += 3) p = encodeGroup(p, in);
    if (rest % 3 != 0) {
      uint8_t last[3] = {in[0], rest % 3 == 2 ? in[1] : uint8_t{0}, 0};
      p = encodeGroup(p, last);
      p[-1] = '=';
      if (rest % 3 == 1) p[-2] = '=';
    }
    *p++ = '\n';
  }

  p = appendText(p, endHead);
  p = appendText(p, label);
  appendText(p, tail);
  return out;
}

}  // namespace tagsmith
