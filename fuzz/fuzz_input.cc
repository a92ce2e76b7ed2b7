// Fuzzes decompileInput(), the input forms of the way back. The first byte
// picks the form (octets or PEM, hexadecimal, Base64), the rest is the input.
// For every input:
//   - an error names a line from 1 on, in its message too, and comes with
//     no text and no octets;
//   - a success gives a text that compile() turns into exactly its octets;
//   - octets without PEM armour are taken as they are;
//   - hexadecimal and Base64 input decode as a plain model of each form
//     says, and fail exactly when it says they must;
//   - the input's bytes wrapped in a PEM block decode to those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_forms.h"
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

// The model of hexadecimal input: digits two to an octet, these separators.
std::optional<Octets> modelHex(std::string_view s) {
  std::string digits;
  for (char c : s) {
    if (isSpace(c) || c == ':') continue;
    if (std::string_view("0123456789abcdefABCDEF").find(c) == std::string_view::npos) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  Octets out;
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The model of Base64 input: white space dropped, then data characters and
// optional padding that completes the last group (or part of it).
std::optional<Octets> modelBase64(std::string_view s) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string t;
  for (char c : s)
    if (!isSpace(c)) t += c;
  const size_t eq = t.find('=');
  const std::string data = t.substr(0, eq), pad = eq == std::string::npos ? "" : t.substr(eq);
  for (char c : data)
    if (alphabet.find(c) == std::string_view::npos) return std::nullopt;
  if (pad.find_first_not_of('=') != std::string::npos) return std::nullopt;
  const size_t last = data.size() % 4;
  if (last == 1) return std::nullopt;
  if (!pad.empty() && (last < 2 || last + pad.size() > 4)) return std::nullopt;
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

void checkResult(const tagsmith::DecompileResult& r, std::string_view input) {
  if (!r.ok()) {
    const std::string head = "line " + std::to_string(r.error->line) + ": ";
    if (r.error->line < 1 || r.error->message.compare(0, head.size(), head) != 0)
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
  const auto form = static_cast<tagsmith::InputForm>(data[0] % 3);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const Octets bytes(input.begin(), input.end());

  const tagsmith::DecompileResult r = tagsmith::decompileInput(input, form);
  checkResult(r, input);
  switch (form) {
    case tagsmith::InputForm::binary:
      if (!tagsmith::hasPEMArmour(input) && r.octets != bytes) fail("octets not taken as they are", input);
      break;
    case tagsmith::InputForm::hex:
    case tagsmith::InputForm::base64: {
      const std::optional<Octets> model =
          form == tagsmith::InputForm::hex ? modelHex(input) : modelBase64(input);
      if (model.has_value() != r.ok()) fail(r.ok() ? "decoded what the model refuses" : "refused what the model decodes", input, r.ok() ? "" : r.error->message);
      if (model && *model != r.octets) fail("decoded to other octets than the model", input);
      break;
    }
  }

  const std::string pem = "explanatory text\n" + tagsmith::toPEM("FUZZ", bytes);
  const tagsmith::DecompileResult wrapped = tagsmith::decompileInput(pem, tagsmith::InputForm::binary);
  checkResult(wrapped, pem);
  if (!wrapped.ok() || wrapped.octets != bytes) fail("a PEM block does not decode to its octets", pem);
  return 0;
}
