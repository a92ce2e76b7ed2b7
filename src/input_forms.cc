#include "input_forms.h"

#include <array>
#include <optional>

#include "pem.h"
#include "text.h"

namespace tagsmith {

namespace {

constexpr std::string_view kBeginHead = "-----BEGIN ", kEndHead = "-----END ", kDashes = "-----";

// The value of each octet as a Base64 digit, or -1.
constexpr std::array<int8_t, 256> kBase64Values = [] {
  std::array<int8_t, 256> v{};
  for (int8_t& x : v) x = -1;
  for (size_t k = 0; k < kBase64Alphabet.size(); ++k)
    v[static_cast<unsigned char>(kBase64Alphabet[k])] = static_cast<int8_t>(k);
  return v;
}();

// White space other than the line feed: space, tab, carriage return, vertical
// tab and form feed (RFC 7468 allows the last two in PEM text).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The character at `s[i]`, quoted: the whole UTF-8 character where one
// begins there, the single byte otherwise.
std::string quoteCharAt(std::string_view s, size_t i) {
  uint32_t cp = 0;
  const int n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decodeUTF8(s.substr(i), cp);
  return quote(s.substr(i, n > 0 ? static_cast<size_t>(n) : 1));
}

// Lines of a text, each without its line feed.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line, or false after the last one. A text that ends in a line
  // feed has no empty line after it.
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const size_t lf = rest_.find('\n');
    line = rest_.substr(0, lf);
    rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
    ++number_;
    return true;
  }
  int64_t number() const { return number_; }

 private:
  std::string_view rest_;
  int64_t number_ = 0;
};

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The label of an encapsulation boundary "HEAD LABEL-----" (trailing white
// space allowed), or nothing when `line` is not one.
std::optional<std::string_view> boundaryLabel(std::string_view line, std::string_view head) {
  line = trimEnd(line);
  if (line.size() < head.size() + kDashes.size() || !line.starts_with(head) || !line.ends_with(kDashes))
    return std::nullopt;
  return line.substr(head.size(), line.size() - head.size() - kDashes.size());
}

// Decodes Base64 fed in pieces, appending the octets as whole groups of four
// characters complete. White space is skipped.
class Base64Decoder {
 public:
  explicit Base64Decoder(Bytes& out) : out_(out) {}

  // Feeds `text`; on failure returns the reason.
  std::optional<std::string> feed(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const int v = kBase64Values[c];
      if (v >= 0) {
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
      } else if (!isBlank(static_cast<char>(c))) {
        return "unexpected character " + quoteCharAt(text, i);
      }
    }
    return std::nullopt;
  }

  // Ends the input: a last group of two or three characters without its
  // padding gives its octets; a single character is an error.
  std::optional<std::string> finish() {
    if (pad_ > 0) {
      if (pad_ + count_ < 4) emit(count_);  // padding begun but cut short
      return std::nullopt;
    }
    if (count_ == 1) return std::string("a single character in the last group");
    if (count_ > 1) emit(count_);
    return std::nullopt;
  }

  // Whether any Base64 character or "=" has been fed.
  bool seenData() const { return seen_; }

 private:
  // Appends the octets of a group of `chars` characters (2 to 4), whose
  // values are in the low bits of group_.
  void emit(int chars) {
    const uint32_t v = group_ << (6 * (4 - chars));
    out_.push_back(static_cast<uint8_t>(v >> 16));
    if (chars > 2) out_.push_back(static_cast<uint8_t>(v >> 8));
    if (chars > 3) out_.push_back(static_cast<uint8_t>(v));
  }

  Bytes& out_;
  uint32_t group_ = 0;
  int count_ = 0;  // characters of the current group
  int pad_ = 0;    // "=" seen after them
  bool seen_ = false;
};

}  // namespace

bool hasPEMArmour(std::string_view input) {
  bool armour = false;
  for (size_t at = input.find(kBeginHead); at != std::string_view::npos;
       at = input.find(kBeginHead, at + 1)) {
    if (at > 0 && input[at - 1] != '\n') continue;
    const size_t lf = input.find('\n', at);
    if (boundaryLabel(input.substr(at, lf == std::string_view::npos ? lf : lf - at), kBeginHead)) {
      armour = true;
      break;
    }
  }
  if (!armour) return false;
  for (char ch : input) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\n' && !isBlank(ch)) || c == 0x7F) return false;
  }
  return true;
}

Result<std::vector<PemBlock>> decodePEMText(std::string_view input) {
  std::vector<PemBlock> blocks;
  LineReader lines(input);
  std::string_view line;
  // The block being read: its label, the line of its BEGIN, its decoder.
  std::optional<Base64Decoder> decoder;
  int64_t beginLine = 0;
  int64_t lastDataLine = 0;
  auto inBlock = [&](std::string message) {
    return "PEM block " + quote(blocks.back().label) + message;
  };
  while (lines.next(line)) {
    if (!decoder) {
      if (auto label = boundaryLabel(line, kBeginHead)) {
        blocks.push_back(PemBlock{std::string(*label), {}});
        decoder.emplace(blocks.back().octets);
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
    if (!trimEnd(line).empty()) lastDataLine = lines.number();
  }
  if (decoder) return lineError(beginLine, "no END line for " + inBlock(""));
  return blocks;
}

Result<Bytes> decodeHexText(std::string_view input) {
  Bytes out;
  out.reserve(input.size() / 2);
  int64_t line = 1, lastDigitLine = 1;
  int high = -1;  // the first digit of a pair, while the second is awaited
  for (size_t i = 0; i < input.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    const int v = kHexValues[c];
    if (v >= 0) {
      lastDigitLine = line;
      if (high < 0) {
        high = v;
      } else {
        out.push_back(static_cast<uint8_t>(high << 4 | v));
        high = -1;
      }
    } else if (c == '\n') {
      ++line;
    } else if (!isBlank(static_cast<char>(c)) && c != ':') {
      return lineError(line, "unexpected character " + quoteCharAt(input, i) + " in hexadecimal input");
    }
  }
  if (high >= 0) return lineError(lastDigitLine, "odd number of hexadecimal digits");
  return out;
}

Result<Bytes> decodeBase64Text(std::string_view input) {
  Bytes out;
  out.reserve(input.size() / 4 * 3 + 3);
  Base64Decoder decoder(out);
  LineReader lines(input);
  std::string_view line;
  int64_t lastDataLine = 1;
  while (lines.next(line)) {
    if (auto reason = decoder.feed(line))
      return lineError(lines.number(), "invalid Base64: " + *reason);
    if (!trimEnd(line).empty()) lastDataLine = lines.number();
  }
  if (auto reason = decoder.finish()) return lineError(lastDataLine, "invalid Base64: " + *reason);
  return out;
}

}  // namespace tagsmith
