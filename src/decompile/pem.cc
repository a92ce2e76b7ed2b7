#include "decompile/pem.h"

#include <array>
#include <cstring>

#include "base/text.h"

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

// ---------------------------------------------------------------------------
// Reading.

namespace {

constexpr std::string_view kBeginHead = "-----BEGIN ", kEndHead = "-----END ", kDashes = "-----";

// The value of each octet as a Base64 digit: the standard alphabet, and
// base64url's "-" and "_"; -1 for the rest.
constexpr std::array<int8_t, 256> kBase64Values = [] {
  std::array<int8_t, 256> v{};
  for (int8_t& x : v) x = -1;
  for (size_t k = 0; k < kBase64Alphabet.size(); ++k)
    v[static_cast<unsigned char>(kBase64Alphabet[k])] = static_cast<int8_t>(k);
  v['-'] = 62;
  v['_'] = 63;
  return v;
}();

std::string_view trimBlank(std::string_view s) {
  while (!s.empty() && isLineBlank(s.back())) s.remove_suffix(1);
  while (!s.empty() && isLineBlank(s.front())) s.remove_prefix(1);
  return s;
}

// The label of an encapsulation boundary "HEAD LABEL-----" (white space
// around it allowed), or nothing when `line` is not one.
std::optional<std::string_view> boundaryLabel(std::string_view line, std::string_view head) {
  line = trimBlank(line);
  if (line.size() < head.size() + kDashes.size() || !line.starts_with(head) || !line.ends_with(kDashes))
    return std::nullopt;
  return line.substr(head.size(), line.size() - head.size() - kDashes.size());
}

}  // namespace

bool LineReader::next(std::string_view& line) {
  if (rest_.empty()) return false;
  size_t end = 0;
  while (end < rest_.size() && rest_[end] != '\n' && rest_[end] != '\r') ++end;
  line = rest_.substr(0, end);
  if (end < rest_.size()) end += rest_[end] == '\r' && end + 1 < rest_.size() && rest_[end + 1] == '\n' ? 2 : 1;
  rest_.remove_prefix(end);
  ++number_;
  return true;
}

std::string quoteCharAt(std::string_view s, size_t i) {
  uint32_t cp = 0;
  const int n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decodeUTF8(s.substr(i), cp);
  return quote(s.substr(i, n > 0 ? static_cast<size_t>(n) : 1));
}

std::optional<std::string> Base64Decoder::feed(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int v = kBase64Values[c];
    if (v >= 0) {
      if (v >= 62) {
        const bool url = c == '-' || c == '_';
        if (url && !urlSafe_) return "unexpected character " + quoteCharAt(text, i);
        const char kind = url ? '-' : '+';
        if (alphabet_ != 0 && alphabet_ != kind) return std::string("the Base64 and base64url alphabets mixed");
        alphabet_ = kind;
      }
      if (pad_ > 0) return "data after \"=\" padding";
      seen_ = true;
      group_ = group_ << 6 | static_cast<uint32_t>(v);
      if (++count_ == 4) {
        emit(4);
        count_ = 0;
        group_ = 0;
      }
    } else if (c == '=') {
      if (count_ < 2 || count_ + pad_ == 4) return "misplaced \"=\"";
      seen_ = true;
      if (++pad_ + count_ == 4) emit(count_);
    } else if (!isLineBlank(static_cast<char>(c)) && c != '\n' && c != '\r') {
      return "unexpected character " + quoteCharAt(text, i);
    }
  }
  return std::nullopt;
}

std::optional<std::string> Base64Decoder::finish() {
  if (pad_ > 0) {
    if (pad_ + count_ < 4) return std::string(count_ == 2 ? "\"==\" due, \"=\" written" : "incomplete \"=\" padding");
    return std::nullopt;
  }
  if (count_ == 1) return std::string("a single character in the last group");
  if (count_ > 1) emit(count_);
  return std::nullopt;
}

void Base64Decoder::emit(int chars) {
  const uint32_t v = group_ << (6 * (4 - chars));
  out_.push_back(static_cast<uint8_t>(v >> 16));
  if (chars > 2) out_.push_back(static_cast<uint8_t>(v >> 8));
  if (chars > 3) out_.push_back(static_cast<uint8_t>(v));
}

std::optional<std::string_view> beginLineLabel(std::string_view line) { return boundaryLabel(line, kBeginHead); }

int64_t firstBeginLine(std::string_view text) {
  if (text.find(kBeginHead) == std::string_view::npos) return 0;
  LineReader lines(text);
  std::string_view line;
  while (lines.next(line))
    if (beginLineLabel(line)) return lines.number();
  return 0;
}

Result<std::vector<PemBlock>> decodePEMText(std::string_view text) {
  std::vector<PemBlock> blocks;
  LineReader lines(text);
  std::string_view line;
  // The block being read: its decoder, the line of its BEGIN, the last line
  // with data.
  std::optional<Base64Decoder> decoder;
  int64_t beginLine = 0;
  int64_t lastDataLine = 0;
  auto inBlock = [&](std::string message) { return "PEM block " + quote(blocks.back().label) + message; };
  while (lines.next(line)) {
    if (!decoder) {
      if (auto label = boundaryLabel(line, kBeginHead)) {
        blocks.push_back(PemBlock{std::string(*label), {}});
        decoder.emplace(blocks.back().octets, false);
        beginLine = lastDataLine = lines.number();
      }
      continue;  // text outside the blocks
    }
    if (auto label = boundaryLabel(line, kEndHead)) {
      if (*label != blocks.back().label)
        return lineError(lines.number(), inBlock(" ends with the label " + quote(*label)));
      if (auto reason = decoder->finish())
        return lineError(lastDataLine, "invalid Base64 in " + inBlock(": " + *reason));
      decoder.reset();
      continue;
    }
    if (boundaryLabel(line, kBeginHead)) break;  // reported below, at the open block
    if (!decoder->seenData() && line.find(':') != std::string_view::npos)
      return lineError(lines.number(), "header line in " + inBlock(" (PEM headers are not read)"));
    if (auto reason = decoder->feed(line))
      return lineError(lines.number(), "invalid Base64 in " + inBlock(": " + *reason));
    if (!trimBlank(line).empty()) lastDataLine = lines.number();
  }
  if (decoder) return lineError(beginLine, "no END line for " + inBlock(""));
  return blocks;
}

}  // namespace tagsmith
