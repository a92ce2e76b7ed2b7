// Fuzzes decompileInput(), the input forms of the way back. The first byte
// picks the form (detect, der, pem, hex, base64), the rest is the input.
// For every input:
//   - an error names a line from 1 on, in its message too (but for PEM
//     input without any block), and comes with no text and no octets;
//   - a success gives a text that compile() turns into exactly its octets;
//   - -form der, and detection of an input without a BEGIN line or that is
//     whole BER elements, take the octets as they are;
//   - bare hexadecimal and Base64 input decode as a plain model of each
//     form says, and fail exactly when it says they must;
//   - the input's bytes wrapped in a PEM block, and dumped as xxd,
//     hexdump -C and od -tx1 print them, decode to those bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decompile/input_forms.h"
#include "decompile/pem.h"
#include "tagsmith/tagsmith.h"

namespace {

using Octets = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail = "") {
  std::fprintf(stderr, "\nfuzz_input: %s\n%s\ninput (%zu bytes):\n", what, detail.c_str(), input.size());
  for (size_t i = 0; i < input.size() && i < 2000; ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7F))
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", c);
  }
  std::fputc('\n', stderr);
  std::abort();
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isHex(char c) { return std::string_view("0123456789abcdefABCDEF").find(c) != std::string_view::npos; }

// Whether the model of bare digits applies: only digits, white space and
// colons, and no line that starts with a word of 6 digits or more followed
// by others (the offset column of a dump).
bool isBareHex(std::string_view s) {
  for (char c : s)
    if (!isHex(c) && !isSpace(c) && c != ':') return false;
  tagsmith::LineReader lines(s);
  std::string_view line;
  while (lines.next(line)) {
    size_t i = 0;
    while (i < line.size() && isSpace(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !isSpace(line[j])) ++j;
    size_t k = j;
    while (k < line.size() && isSpace(line[k])) ++k;
    if (j - i >= 6 && k < line.size()) return false;
  }
  return true;
}

// The model of bare hexadecimal input: digits two to an octet, these separators.
std::optional<Octets> modelHex(std::string_view s) {
  std::string digits;
  for (char c : s) {
    if (isSpace(c) || c == ':') continue;
    if (!isHex(c)) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  Octets out;
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The model of Base64 input: white space dropped, then data characters of one
// alphabet (standard or base64url) and optional padding that completes the
// last group.
std::optional<Octets> modelBase64(std::string_view s) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string t;
  for (char c : s)
    if (!isSpace(c)) t += c;
  const size_t eq = t.find('=');
  std::string data = t.substr(0, eq), pad = eq == std::string::npos ? "" : t.substr(eq);
  const bool standard = data.find_first_of("+/") != std::string::npos, url = data.find_first_of("-_") != std::string::npos;
  if (standard && url) return std::nullopt;
  for (char& c : data) c = c == '-' ? '+' : c == '_' ? '/' : c;
  for (char c : data)
    if (alphabet.find(c) == std::string_view::npos) return std::nullopt;
  if (pad.find_first_not_of('=') != std::string::npos) return std::nullopt;
  const size_t last = data.size() % 4;
  if (last == 1) return std::nullopt;
  if (!pad.empty() && (last < 2 || last + pad.size() != 4)) return std::nullopt;
  Octets out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : data) {
    bits = bits << 6 | static_cast<uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

// The input of the text forms as the models see it: without a UTF-8
// byte-order mark and the NUL and Ctrl-Z octets at the end; nothing for
// UTF-16 (not modelled).
std::optional<std::string_view> modelText(std::string_view s) {
  if (s.starts_with("\xFF\xFE") || s.starts_with("\xFE\xFF")) return std::nullopt;
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && (s.back() == '\0' || s.back() == '\x1A')) s.remove_suffix(1);
  return s;
}

// Dumps of `b` as the tools print them: xxd (groups of `group` octets),
// hexdump -C and od -tx1 (octal offsets), the last two with "*" for runs of
// equal lines.
std::string dump(const Octets& b, int kind, size_t group) {
  auto hex2 = [](uint8_t v) {
    static const char* d = "0123456789abcdef";
    return std::string{d[v >> 4], d[v & 15]};
  };
  auto offset = [](size_t v, int radix, int width) {
    std::string s;
    do {
      s.insert(s.begin(), "0123456789abcdef"[v % static_cast<size_t>(radix)]);
      v /= static_cast<size_t>(radix);
    } while (v > 0);
    return std::string(s.size() < static_cast<size_t>(width) ? static_cast<size_t>(width) - s.size() : 0, '0') + s;
  };
  auto shown = [](uint8_t v) { return v >= 0x20 && v < 0x7F ? static_cast<char>(v) : '.'; };
  std::string out;
  bool starred = false;
  for (size_t at = 0; at < b.size(); at += 16) {
    const size_t n = std::min<size_t>(16, b.size() - at);
    if (kind != 0 && at >= 16 && n == 16 && std::equal(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 16), b.begin() + static_cast<long>(at - 16))) {
      if (!starred) out += "*\n";
      starred = true;
      continue;
    }
    starred = false;
    if (kind == 0) {  // xxd
      std::string area;
      for (size_t k = 0; k < n; ++k) area += (k > 0 && k % group == 0 ? " " : "") + hex2(b[at + k]);
      const size_t width = 32 + (16 + group - 1) / group - 1;
      out += offset(at, 16, 8) + ": " + area + std::string(width - area.size(), ' ') + "  ";
      for (size_t k = 0; k < n; ++k) out += shown(b[at + k]);
    } else if (kind == 1) {  // hexdump -C
      std::string area;
      for (size_t k = 0; k < 16; ++k) area += (k == 8 ? "  " : k > 0 ? " " : "") + (k < n ? hex2(b[at + k]) : "  ");
      out += offset(at, 16, 8) + "  " + area + "  |";
      for (size_t k = 0; k < n; ++k) out += shown(b[at + k]);
      out += '|';
    } else {  // od -tx1
      out += offset(at, 8, 7);
      for (size_t k = 0; k < n; ++k) out += " " + hex2(b[at + k]);
    }
    out += '\n';
  }
  if (kind == 1) out += offset(b.size(), 16, 8) + "\n";
  if (kind == 2) out += offset(b.size(), 8, 7) + "\n";
  return out;
}

void checkResult(const tagsmith::DecompileResult& r, std::string_view input) {
  if (!r.ok()) {
    const std::string head = "line " + std::to_string(r.error->line) + ": ";
    const bool noBlock = r.error->message.starts_with("no PEM block") && r.error->line == 0;
    if (!noBlock && (r.error->line < 1 || r.error->message.compare(0, head.size(), head) != 0))
      fail("an error without its line", input, r.error->message);
    if (!r.text.empty() || !r.octets.empty()) fail("an error with output", input, r.error->message);
    return;
  }
  const tagsmith::CompileResult back = tagsmith::compile(r.text);
  if (!back.ok()) fail("the text does not compile", input, back.error->message + "\n" + r.text);
  if (back.octets != r.octets) fail("the text compiles to other octets", input, r.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto form = static_cast<tagsmith::InputForm>(data[0] % 6);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const Octets bytes(input.begin(), input.end());

  const tagsmith::DecompileResult r = tagsmith::decompileInput(input, form);
  checkResult(r, input);
  switch (form) {
    case tagsmith::InputForm::detect: {
      // The input as detection reads it as text: without a UTF-8
      // byte-order mark, and without the NUL and Ctrl-Z octets at its end.
      std::string_view asText = input.starts_with("\xEF\xBB\xBF") ? input.substr(3) : input;
      while (!asText.empty() && (asText.back() == '\0' || asText.back() == '\x1A')) asText.remove_suffix(1);
      if ((tagsmith::firstBeginLine(asText) == 0 && !input.starts_with("\xFF\xFE") && !input.starts_with("\xFE\xFF") &&
           !input.starts_with("\xEF\xBB\xBF")) ||
          (tagsmith::isWholeBER(bytes) && !tagsmith::opensWithArmour(asText))) {
        if (!input.starts_with("\xFF\xFE") && !input.starts_with("\xFE\xFF") && (!r.ok() || r.octets != bytes))
          fail("octets not taken as they are", input);
      }
      break;
    }
    case tagsmith::InputForm::der:
      if (!r.ok() || r.octets != bytes || r.readAs != "der") fail("-form der did not take the octets", input);
      break;
    case tagsmith::InputForm::pem:
      break;
    case tagsmith::InputForm::pasted:
      if (r.ok() && r.readAs != "pem" && r.readAs != "hex" && r.readAs != "base64")
        fail("pasted text read as neither PEM, nor hexadecimal, nor Base64", input);
      break;
    case tagsmith::InputForm::hex:
    case tagsmith::InputForm::base64: {
      const std::optional<std::string_view> text = modelText(input);
      if (!text || (form == tagsmith::InputForm::hex && !isBareHex(*text)) ||
          (form == tagsmith::InputForm::base64 && text->find("-----BEGIN ") != std::string_view::npos))
        break;
      const std::optional<Octets> model =
          form == tagsmith::InputForm::hex ? modelHex(*text) : modelBase64(*text);
      if (model.has_value() != r.ok()) fail(r.ok() ? "decoded what the model refuses" : "refused what the model decodes", input, r.ok() ? "" : r.error->message);
      if (model && *model != r.octets) fail("decoded to other octets than the model", input);
      break;
    }
  }

  const std::string pem = "explanatory text\n" + tagsmith::toPEM("FUZZ", bytes);
  for (const auto how : {tagsmith::InputForm::pem, tagsmith::InputForm::detect}) {
    const tagsmith::DecompileResult wrapped = tagsmith::decompileInput(pem, how);
    checkResult(wrapped, pem);
    // Detection reads a text that is, by chance, whole BER as octets.
    const Octets want = how == tagsmith::InputForm::detect && tagsmith::isWholeBER({reinterpret_cast<const uint8_t*>(pem.data()), pem.size()})
                            ? Octets(pem.begin(), pem.end())
                            : bytes;
    if (!wrapped.ok() || wrapped.octets != want) fail("a PEM block does not decode to its octets", pem);
  }

  if (!bytes.empty()) {
    const int kind = data[0] / 5 % 3;
    const std::string dumped = dump(bytes, kind, size_t{1} << (data[0] / 15 % 4));
    const tagsmith::DecompileResult back = tagsmith::decompileInput(dumped, tagsmith::InputForm::hex);
    if (!back.ok() || back.octets != bytes) fail("a dump does not decode to its octets", dumped, back.ok() ? "" : back.error->message);
  }
  return 0;
}
