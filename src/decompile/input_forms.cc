#include "decompile/input_forms.h"

#include <optional>

#include "ber/reader.h"
#include "base/text.h"

namespace tagsmith {

namespace {

bool isHexDigit(char c) { return hexValue(static_cast<unsigned char>(c)) >= 0; }

bool isBlankLine(std::string_view line) {
  for (char c : line)
    if (!isLineBlank(c)) return false;
  return true;
}

// The words of a line, split at white space.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isLineBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isLineBlank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool allHex(std::string_view s) {
  for (char c : s)
    if (!isHexDigit(c)) return false;
  return !s.empty();
}

// Appends the octets of pairs of hexadecimal digits; false when `s` is not
// such pairs.
bool appendPairs(Bytes& out, std::string_view s) {
  if (s.size() % 2 != 0 || !allHex(s)) return false;
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(kHexValues[static_cast<unsigned char>(s[i])] << 4 |
                                       kHexValues[static_cast<unsigned char>(s[i + 1])]));
  return true;
}

// The value of `digits` in base `radix`, or nothing.
std::optional<uint64_t> offsetValue(std::string_view digits, int radix) {
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    const int d = kHexValues[static_cast<unsigned char>(c)];
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return v;
}

// The character a dump's character column shows for an octet.
char shownAs(uint8_t b) { return b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.'; }

bool columnMatches(std::string_view column, std::span<const uint8_t> octets) {
  if (column.size() != octets.size()) return false;
  for (size_t i = 0; i < octets.size(); ++i)
    if (column[i] != shownAs(octets[i])) return false;
  return true;
}

// The layouts of hexadecimal input.
enum class HexLayout { bare, list, xxd, hexdumpC, od };

HexLayout layoutOf(std::string_view text) {
  const bool list = text.find("0x") != std::string_view::npos || text.find("0X") != std::string_view::npos;
  LineReader lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (isBlankLine(line)) continue;
    const std::vector<std::string_view> words = wordsOf(line);
    const std::string_view first = words[0];
    if (first.size() >= 8 && first.back() == ':' && allHex(first.substr(0, first.size() - 1)) && words.size() >= 2)
      return HexLayout::xxd;
    if (first.size() >= 7 && allHex(first) && line.find('|') != std::string_view::npos) return HexLayout::hexdumpC;
    if (first.size() >= 6 && allHex(first) && words.size() >= 2) {
      bool pairs = true;
      for (size_t k = 1; k < words.size(); ++k) pairs = pairs && words[k].size() == 2 && allHex(words[k]);
      if (pairs) return HexLayout::od;
    }
    return list ? HexLayout::list : HexLayout::bare;
  }
  return list ? HexLayout::list : HexLayout::bare;
}

// Bare digits, with white space and colons between them.
Result<Bytes> decodeBareHex(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  LineReader lines(text);
  std::string_view line;
  int64_t lastDigitLine = 1;
  int high = -1;  // the first digit of a pair, while the second is awaited
  while (lines.next(line)) {
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.size() >= 2 && words[0].size() >= 6 && allHex(words[0])) {
      bool shorter = true;
      for (size_t k = 1; k < words.size(); ++k) shorter = shorter && words[k].size() < words[0].size();
      if (shorter)
        return lineError(lines.number(), "a dump with an offset column that is not read (xxd, hexdump -C, "
                                              "od -tx1 or bare digits are)");
    }
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      const int v = kHexValues[static_cast<unsigned char>(c)];
      if (v >= 0) {
        lastDigitLine = lines.number();
        if (high < 0) {
          high = v;
        } else {
          out.push_back(static_cast<uint8_t>(high << 4 | v));
          high = -1;
        }
      } else if (c == '*' && isBlankLine(line.substr(0, i)) && isBlankLine(line.substr(i + 1))) {
        return lineError(lines.number(), "a \"*\" line stands for repeated lines that are not shown; dump with -v");
      } else if (!isLineBlank(c) && c != ':') {
        return lineError(lines.number(), "unexpected character " + quoteCharAt(line, i) + " in hexadecimal input");
      }
    }
  }
  if (high >= 0) return lineError(lastDigitLine, "odd number of hexadecimal digits");
  return out;
}

// "0x30, 0x03" lists, also inside a C array's braces.
Result<Bytes> decodeHexList(std::string_view text) {
  Bytes out;
  const size_t open = text.find('{');
  const size_t close = open == std::string_view::npos ? std::string_view::npos : text.find('}', open);
  if (open != std::string_view::npos && close == std::string_view::npos) {
    LineReader lines(text.substr(0, open));
    std::string_view line;
    while (lines.next(line)) {
    }
    return lineError(std::max<int64_t>(lines.number(), 1), "unmatched '{' in a list of octets");
  }
  LineReader lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const size_t lineAt = static_cast<size_t>(line.data() - text.data());
    size_t from = 0, to = line.size();
    if (open != std::string_view::npos) {
      if (lineAt + line.size() <= open || lineAt > close) continue;
      if (open >= lineAt) from = open - lineAt + 1;
      if (close < lineAt + line.size()) to = close - lineAt;
    }
    size_t i = from;
    while (i < to) {
      const char c = line[i];
      if (isLineBlank(c) || c == ',') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < to && !isLineBlank(line[j]) && line[j] != ',') ++j;
      const std::string_view word = line.substr(i, j - i);
      if (word.size() < 3 || word.size() > 4 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X') ||
          !allHex(word.substr(2)))
        return lineError(lines.number(), "expected an octet such as 0x3f, not " + quote(word));
      const std::string_view digits = word.substr(2);
      out.push_back(static_cast<uint8_t>(*offsetValue(digits, 16)));
      i = j;
    }
  }
  return out;
}

// Dumps with an offset column: every line starts with the offset of its first
// octet, a line with the offset alone ends the dump, and "*" stands for
// copies of the line before it up to the next offset.
struct DumpLine {
  std::string_view offset;  // digits
  bool star = false;
  Bytes octets;
};

// Reads one line of the layout; a reason when it does not read.
std::optional<std::string> readDumpLine(HexLayout layout, std::string_view line, DumpLine& out) {
  out = DumpLine{};
  size_t i = 0;
  while (i < line.size() && isLineBlank(line[i])) ++i;
  std::string_view rest = line.substr(i);
  std::string_view trimmed = rest;  // a character column may end in a space: kept in `rest`
  while (!trimmed.empty() && isLineBlank(trimmed.back())) trimmed.remove_suffix(1);
  if (layout != HexLayout::xxd) rest = trimmed;
  if (trimmed == "*") {
    out.star = true;
    return std::nullopt;
  }
  size_t n = 0;
  while (n < rest.size() && isHexDigit(rest[n])) ++n;
  if (n == 0) return std::string("no offset at the start of the line");
  out.offset = rest.substr(0, n);
  if (trimmed.size() == n) return std::nullopt;  // the offset alone
  rest.remove_prefix(n);
  switch (layout) {
    case HexLayout::xxd: {
      if (rest.size() < 2 || rest[0] != ':' || rest[1] != ' ') return std::string("no \": \" after the offset");
      rest.remove_prefix(2);
      const size_t gap = rest.find("  ");
      const std::string_view area = rest.substr(0, gap);
      for (std::string_view word : wordsOf(area))
        if (!appendPairs(out.octets, word)) return "not octets in hexadecimal: " + quote(word);
      if (gap == std::string_view::npos || out.octets.empty()) return std::string("no character column");
      // The character column: the last characters of the line, one per
      // octet, after white space (a character there may be a space itself).
      const size_t n = out.octets.size();
      if (rest.size() < gap + 2 + n || !isBlankLine(rest.substr(gap, rest.size() - n - gap)) ||
          !columnMatches(rest.substr(rest.size() - n), out.octets))
        return std::string("the character column does not match the octets");
      return std::nullopt;
    }
    case HexLayout::hexdumpC: {
      const size_t bar = rest.find('|');
      if (bar == std::string_view::npos || rest.back() != '|' || bar + 1 > rest.size() - 1)
        return std::string("no character column between \"|\"");
      for (std::string_view word : wordsOf(rest.substr(0, bar)))
        if (word.size() != 2 || !appendPairs(out.octets, word)) return "not an octet in hexadecimal: " + quote(word);
      if (!columnMatches(rest.substr(bar + 1, rest.size() - bar - 2), out.octets))
        return std::string("the character column does not match the octets");
      return std::nullopt;
    }
    default:  // od
      for (std::string_view word : wordsOf(rest))
        if (word.size() != 2 || !appendPairs(out.octets, word)) return "not an octet in hexadecimal: " + quote(word);
      return std::nullopt;
  }
}

Result<Bytes> decodeDump(std::string_view text, HexLayout layout) {
  Bytes out;
  out.reserve(text.size() / 4);
  LineReader lines(text);
  std::string_view line;
  int radix = layout == HexLayout::od ? 0 : 16;  // od: found at the first offset past 0
  Bytes last;            // the octets of the line before
  bool repeat = false;   // a "*" line is waiting for the next offset
  bool ended = false;    // a line with the offset alone was read
  DumpLine d;
  while (lines.next(line)) {
    if (isBlankLine(line)) continue;
    const int64_t number = lines.number();
    if (ended) return lineError(number, "text after the dump's last offset");
    if (auto reason = readDumpLine(layout, line, d)) return lineError(number, *reason);
    if (d.star) {
      if (last.empty() || repeat) return lineError(number, "a \"*\" line without a line to repeat");
      repeat = true;
      continue;
    }
    if (radix == 0 && out.size() > 0) {
      for (int r : {8, 16, 10})
        if (offsetValue(d.offset, r) == out.size() || (repeat && offsetValue(d.offset, r).value_or(0) > out.size())) {
          radix = r;
          break;
        }
    }
    const std::optional<uint64_t> offset = offsetValue(d.offset, radix == 0 ? 16 : radix);
    if (!offset) return lineError(number, "the offset " + quote(d.offset) + " cannot be read");
    if (repeat) {
      if (*offset < out.size() || (*offset - out.size()) % last.size() != 0)
        return lineError(number, "the offset " + quote(d.offset) + " does not follow the repeated line");
      while (out.size() < *offset) out.insert(out.end(), last.begin(), last.end());
      repeat = false;
    }
    if (*offset != out.size())
      return lineError(number, "the offset " + quote(d.offset) + " is not the count of octets before it (" +
                                        std::to_string(out.size()) + ")");
    if (d.octets.empty()) {
      ended = true;
      continue;
    }
    out.insert(out.end(), d.octets.begin(), d.octets.end());
    last = std::move(d.octets);
  }
  if (repeat) return lineError(lines.number(), "a \"*\" line without an offset after it");
  return out;
}

bool isControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F;
}

// The line of the first control character of `text` that is no white space,
// or 0.
int64_t controlCharacterLine(std::string_view text, unsigned char& which) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isControl(static_cast<unsigned char>(text[i]))) continue;
    which = static_cast<unsigned char>(text[i]);
    LineReader lines(text.substr(0, i + 1));
    std::string_view line;
    while (lines.next(line)) {
    }
    return lines.number();
  }
  return 0;
}

}  // namespace

namespace {

constexpr InputFormEntry kInputForms[] = {
    {InputForm::detect, "detect", "PEM where armoured, else octets"},
    {InputForm::der, "der", "octets"},
    {InputForm::pem, "pem", "PEM"},
    {InputForm::hex, "hex", "hexadecimal"},
    {InputForm::base64, "base64", "Base64"},
    {InputForm::pasted, "pasted", "PEM, hexadecimal or Base64"},
};

}  // namespace

std::span<const InputFormEntry> inputForms() { return kInputForms; }

std::string_view inputFormName(InputForm form) {
  for (const InputFormEntry& e : kInputForms)
    if (e.form == form) return e.name;
  return "unknown";
}

std::optional<InputForm> inputFormNamed(std::string_view name) {
  for (const InputFormEntry& e : kInputForms)
    if (e.name == name) return e.form;
  return std::nullopt;
}

std::string inputFormChoices() {
  std::string choices;
  const std::span<const InputFormEntry> named = inputForms().subspan(1);  // detect is no -form
  for (size_t k = 0; k < named.size(); ++k) {
    if (k > 0) choices += k + 1 == named.size() ? " or " : ", ";
    choices += named[k].name;
  }
  return choices;
}

bool isWholeBER(std::span<const uint8_t> in) {
  if (in.empty()) return false;
  size_t pos = 0;
  size_t open = 0;  // indefinite lengths open
  HeaderFault fault;
  while (pos < in.size()) {
    if (open > 0 && in[pos] == 0 && pos + 1 < in.size() && in[pos + 1] == 0) {
      pos += 2;
      --open;
      continue;
    }
    const auto rest = in.subspan(pos);
    const auto tag = readTag(rest, fault);
    if (!tag) return false;
    const auto length = readLength(rest.subspan(tag->octets), fault);
    if (!length) return false;
    pos += tag->octets + length->octets;
    if (length->indefinite) {
      if (!tag->tag.constructed) return false;
      ++open;
      continue;
    }
    if (length->length > in.size() - pos) return false;
    pos += static_cast<size_t>(length->length);
  }
  return open == 0;
}

Result<std::string_view> textOfInput(std::string_view input, std::string& storage) {
  std::string_view text = input;
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    const bool little = text[0] == '\xFF';
    text.remove_prefix(2);
    storage.clear();
    storage.reserve(text.size() / 2);
    int64_t line = 1;
    auto unitAt = [&](size_t i) {
      const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
      return static_cast<uint32_t>(little ? b << 8 | a : a << 8 | b);
    };
    const std::string order = little ? "UTF-16LE" : "UTF-16BE";
    if (text.size() % 2 != 0) {
      for (size_t i = 0; i + 1 < text.size(); i += 2) line += unitAt(i) == '\n';
      return lineError(line, "invalid " + order + " text: an odd number of octets");
    }
    for (size_t i = 0; i < text.size(); i += 2) {
      uint32_t u = unitAt(i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < text.size() && unitAt(i + 2) >= 0xDC00 && unitAt(i + 2) <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
        i += 2;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        return lineError(line, "invalid " + order + " text: an unpaired surrogate");
      }
      line += u == '\n';
      appendUTF8(storage, u);
    }
    text = storage;
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == '\x1A')) text.remove_suffix(1);
  return text;
}

Result<Bytes> decodeHexText(std::string_view text) {
  const HexLayout layout = layoutOf(text);
  switch (layout) {
    case HexLayout::bare: return decodeBareHex(text);
    case HexLayout::list: return decodeHexList(text);
    default: return decodeDump(text, layout);
  }
}

Result<Bytes> decodeBase64Text(std::string_view text) {
  if (const int64_t begin = firstBeginLine(text))
    return lineError(begin, "a PEM BEGIN line in bare Base64 (PEM is read without -form, or with -form pem)");
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  Base64Decoder decoder(out, true);
  LineReader lines(text);
  std::string_view line;
  int64_t lastDataLine = 1;
  while (lines.next(line)) {
    if (auto reason = decoder.feed(line)) return lineError(lines.number(), "invalid Base64: " + *reason);
    if (!isBlankLine(line)) lastDataLine = lines.number();
  }
  if (auto reason = decoder.finish()) return lineError(lastDataLine, "invalid Base64: " + *reason);
  return out;
}

bool opensWithArmour(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && firstBeginLine(text.substr(first)) == 1;
}

Result<DecodedInput> decodeInput(std::string_view input, InputForm form) {
  DecodedInput d;
  const std::span<const uint8_t> octets(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  std::string storage;
  auto readPEM = [&](std::string_view text) -> MaybeError {
    Result<std::vector<PemBlock>> blocks = decodePEMText(text);
    if (!blocks.ok()) return *blocks.err;
    if (blocks.value.empty()) return bareError("no PEM block: no line \"-----BEGIN LABEL-----\"");
    d.readAs = InputForm::pem;
    d.blocks = std::move(blocks.value);
    return std::nullopt;
  };
  switch (form) {
    case InputForm::der:
      return d;
    case InputForm::pem: {
      Result<std::string_view> text = textOfInput(input, storage);
      if (!text.ok()) return *text.err;
      if (MaybeError e = readPEM(text.value)) return *e;
      return d;
    }
    case InputForm::hex:
    case InputForm::base64: {
      Result<std::string_view> text = textOfInput(input, storage);
      if (!text.ok()) return *text.err;
      Result<Bytes> decoded = form == InputForm::hex ? decodeHexText(text.value) : decodeBase64Text(text.value);
      if (!decoded.ok()) return *decoded.err;
      d.readAs = form;
      d.blocks.push_back(PemBlock{{}, std::move(decoded.value)});
      return d;
    }
    case InputForm::pasted: {
      Result<std::string_view> text = textOfInput(input, storage);
      if (!text.ok()) return *text.err;
      // A BEGIN line settles it: PEM, broken or not.
      if (firstBeginLine(text.value) != 0) {
        if (MaybeError e = readPEM(text.value)) return *e;
        return d;
      }
      Result<Bytes> decoded = decodeHexText(text.value);
      d.readAs = InputForm::hex;
      if (!decoded.ok()) {
        decoded = decodeBase64Text(text.value);
        d.readAs = InputForm::base64;
      }
      if (!decoded.ok()) {
        // Base64's error, and its line like every error found at a place.
        Error e = *decoded.err;
        e.err = "neither PEM, nor hexadecimal, nor Base64: " + e.err;
        return e;
      }
      d.blocks.push_back(PemBlock{{}, std::move(decoded.value)});
      return d;
    }
    case InputForm::detect: {
      const bool utf16 = input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF");
      if (!utf16 && input.find("-----BEGIN ") == std::string_view::npos) return d;  // no armour: octets
      Result<std::string_view> text = textOfInput(input, storage);
      const int64_t begin = text.ok() ? firstBeginLine(text.value) : firstBeginLine(input);
      if (begin == 0) return d;
      const std::string armour = "the input holds PEM armour (a BEGIN line at line " + std::to_string(begin) + ")";
      // UTF-16 text of ASCII characters is, by chance, whole BER elements of
      // no contents: with its byte-order mark it is read as text. So is a
      // text that opens with its armour.
      if (!(utf16 && text.ok()) && !(text.ok() && opensWithArmour(text.value)) && isWholeBER(octets)) {
        d.warnings.push_back(armour + " but is read as octets, as it is whole BER elements; -form pem reads the PEM");
        return d;
      }
      unsigned char which = 0;
      const int64_t control = text.ok() ? controlCharacterLine(text.value, which) : 0;
      if (!text.ok() || control != 0) {
        d.warnings.push_back(armour + " but is read as octets: " +
                             (text.ok() ? "line " + std::to_string(control) + " holds the control character " +
                                              quote(std::string(1, static_cast<char>(which)))
                                        : text.err->message()) +
                             "; -form pem reads the PEM");
        return d;
      }
      if (MaybeError e = readPEM(text.value)) return *e;
      return d;
    }
  }
  return bareError("unknown input form " + std::to_string(static_cast<int>(form)));
}

std::string pemBlockComment(size_t index, std::string_view label, size_t octets) {
  return "# PEM block " + std::to_string(index + 1) + " " + quote(label) + " (" + std::to_string(octets) +
         (octets == 1 ? " octet)\n" : " octets)\n");
}

}  // namespace tagsmith
