// The library API: thin adapters from the public types to the compiler core.
#include "tagsmith/tagsmith.h"

#include <utility>

#include "error.h"
#include "pem.h"
#include "group_compiler.h"

namespace tagsmith {

CompileResult compile(std::string_view source) {
  result<bytes> r = compileText(source);
  CompileResult out;
  if (r.ok()) {
    out.octets = std::move(r.value);
  } else {
    const position at = r.err->place().value_or(position{});
    out.error = SyntaxError{r.err->message(), r.err->line(), SourcePlace{at.Offset, at.Line, at.Column}};
  }
  return out;
}

std::string toPEM(std::string_view label, std::span<const std::uint8_t> octets) {
  const bytes block = encodePEM(label, octets);
  return std::string(block.begin(), block.end());
}

// A first form of the way back: every octet in hexadecimal literals. It
// already compiles back to the same octets; the element walk replaces it.
std::string decompile(std::span<const std::uint8_t> octets) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < octets.size(); i += 32) {
    text += '`';
    for (size_t j = i; j < octets.size() && j < i + 32; ++j) {
      text += kDigits[octets[j] >> 4];
      text += kDigits[octets[j] & 15];
    }
    text += "`\n";
  }
  return text;
}

std::vector<Element> elements(std::span<const std::uint8_t>) { return {}; }

DecompileResult decompileInput(std::string_view input, InputForm form) {
  DecompileResult r;
  if (form != InputForm::binary) {
    r.error = InputError{"hexadecimal and Base64 input are not read yet", 0};
    return r;
  }
  r.octets.assign(input.begin(), input.end());
  r.text = decompile(r.octets);
  return r;
}

}  // namespace tagsmith
