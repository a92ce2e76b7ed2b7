// String literals: quoted strings (octet for octet), UTF-16 and UTF-32
// strings, and the escapes the three share.
#include "base/capacity.h"
#include "ber/writer.h"
#include "compile/fast_paths.h"
#include "compile/scanner.h"
#include "base/text.h"

namespace tagsmith {

Result<uint32_t> Scanner::parseEscapeSequence() {
  const int64_t backslash = offset_++;
  if (isEOF()) return errorAt(backslash, bareError("expected escape character"));
  const auto c = static_cast<unsigned char>(text_[static_cast<size_t>(offset_)]);
  int digits;
  switch (c) {
    case '"':
    case '\\':
      ++offset_;
      return uint32_t{c};
    case 'n':
      ++offset_;
      return uint32_t{'\n'};
    case 'x': digits = 2; break;
    case 'u': digits = 4; break;
    case 'U': digits = 8; break;
    default: {
      std::string msg = "unknown escape sequence \\";
      appendUTF8(msg, c);  // the octet read as the code point of its value
      return errorAt(offset_, bareError(std::move(msg)));
    }
  }
  ++offset_;  // the letter
  // Only the end of the whole text counts here, not the closing quote.
  if (static_cast<int64_t>(text_.size()) - offset_ < digits)
    return errorAt(offset_, bareError("unfinished escape sequence"));
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const auto d = static_cast<unsigned char>(text_[static_cast<size_t>(offset_ + i)]);
    const int v = hexValue(d);
    if (v < 0) return errorAt(offset_ + i, invalidHexDigit(d));
    value = value << 4 | static_cast<uint32_t>(v);
  }
  offset_ += digits;
  return value;
}

MaybeError Scanner::parseQuotedString(Token& tok, Bytes& dst) {
  ++offset_;  // the opening quote
  for (;;) {
    if (isEOF()) return errorAt(tok.offset, bareError("unmatched \""));
    const char c = text_[static_cast<size_t>(offset_)];
    if (c == '"') {
      ++offset_;
      return std::nullopt;
    }
    if (c == '\\') {
      const int64_t backslash = offset_;
      Result<uint32_t> r = parseEscapeSequence();
      if (!r.ok()) return r.err;
      if (r.value > 255) return errorAt(backslash, bareError("illegal escape for quoted string"));
      dst.push_back(static_cast<uint8_t>(r.value));
      continue;
    }
    // A run of plain octets, copied as they stand.
    const size_t from = static_cast<size_t>(offset_);
    size_t to = from;
    while (to < text_.size() && text_[to] != '"' && text_[to] != '\\') ++to;
    dst.insert(dst.end(), text_.begin() + static_cast<ptrdiff_t>(from), text_.begin() + static_cast<ptrdiff_t>(to));
    offset_ = static_cast<int64_t>(to);
  }
}

template <void (*write)(Bytes&, uint32_t)>
MaybeError Scanner::parseUnicodeString(Token& tok, Bytes& dst) {
  constexpr int width = write == appendUTF16 ? 2 : 4;
  offset_ += 2;  // the letter and the opening quote
  reserveForStrings(dst, width);
  const auto* const text = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t size = text_.size();
  // The octets gather here and go to `dst` when it fills up and at the
  // closing quote: the code units are written by putUnits, the fast path of
  // `write` (fast_paths.h).
  uint8_t buffer[4 * kStringChunkRoom];
  size_t used = 0;
  for (;;) {
    if (used > sizeof buffer - kStringChunkRoom) {
      dst.insert(dst.end(), buffer, buffer + used);
      used = 0;
    }
    if (isEOF()) return errorAt(tok.offset + 1, bareError("unmatched \""));
    const auto offset = static_cast<size_t>(offset_);
    const char c = text_[offset];
    if (c == '"') {
      dst.insert(dst.end(), buffer, buffer + used);
      ++offset_;
      return std::nullopt;
    }
    // Plain characters and common escapes, many at a time (transcodeRun in
    // fast_paths.h); the loop takes what ends the run.
    size_t written = 0;
    if (const size_t n = fast_ ? transcodeRun<width>(text + offset, size - offset, buffer + used, written) : 0) {
      used += written;
      offset_ += static_cast<int64_t>(n);
      continue;
    }
    if (c == '\\') {
      Result<uint32_t> r = parseEscapeSequence();
      if (!r.ok()) return r.err;
      used += putUnits<width>(buffer + used, r.value);
      continue;
    }
    uint32_t cp = 0;
    const int n = decodeUTF8(text_.substr(offset), cp);
    if (n == 0) return errorAt(offset_, bareError("invalid UTF-8"));
    offset_ += n;
    used += putUnits<width>(buffer + used, cp);
  }
}

void Scanner::reserveForStrings(Bytes& dst, int width) {
  // A string writes at most `width` octets per byte of text, so room for
  // that many per byte left keeps `dst` from being regrown (and copied, with
  // both copies held for a moment) in the middle of a text of strings. The
  // room is address space until written. It is asked for once per width;
  // where the system cannot give it, `dst` grows as it must.
  if (width <= reservedWidth_) return;
  reservedWidth_ = width;
  const uint64_t left = text_.size() - static_cast<size_t>(offset_);
  const uint64_t room = static_cast<uint64_t>(width) * left;
  if (dst.capacity() - dst.size() >= room || room > INT64_MAX) return;
  const uint8_t* before = dst.data();
  if (reserveOutput(dst, static_cast<int64_t>(room)) && dst.data() != before)
    adviseHugePages(dst.data(), dst.capacity());
}

MaybeError Scanner::parseUTF16String(Token& tok, Bytes& dst) {
  return parseUnicodeString<appendUTF16>(tok, dst);
}

MaybeError Scanner::parseUTF32String(Token& tok, Bytes& dst) {
  return parseUnicodeString<appendUTF32>(tok, dst);
}

}  // namespace tagsmith
