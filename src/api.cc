// The library API: thin adapters from the public types to the compiler core.
#include "tagsmith/tagsmith.h"

#include <utility>

#include "error.h"
#include "input_forms.h"
#include "pem.h"
#include "group_compiler.h"
#include "text.h"

namespace tagsmith {

CompileResult compile(std::string_view source) {
  result<bytes> r = compileText(source);
  CompileResult out;
  if (r.ok()) {
    out.octets = std::move(r.value);
  } else {
    out.error = SyntaxError{r.err->message(), r.err->line()};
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

namespace {

// The text of decoded PEM blocks: each block's decompiled text after a
// comment with its number, label and size. The label is quoted, so that the
// comment stays one line of printable UTF-8 whatever the label holds.
void decompileBlocks(std::vector<pemBlock>& blocks, DecompileResult& r) {
  for (size_t k = 0; k < blocks.size(); ++k) {
    const bytes& octets = blocks[k].Octets;
    if (k > 0) r.text += '\n';
    r.text += "# PEM block " + std::to_string(k + 1) + " " + quote(blocks[k].Label) + " (" +
              std::to_string(octets.size()) + (octets.size() == 1 ? " octet)\n" : " octets)\n");
    r.text += decompile(octets);
    if (!r.text.empty() && r.text.back() != '\n') r.text += '\n';
    r.octets.insert(r.octets.end(), octets.begin(), octets.end());
    bytes().swap(blocks[k].Octets);  // each block's octets are held once at a time
  }
}

}  // namespace

DecompileResult decompileInput(std::string_view input, InputForm form) {
  DecompileResult r;
  auto fail = [&r](const error& e) {
    r.error = InputError{e.message(), e.line()};
    return std::move(r);
  };
  switch (form) {
    case InputForm::binary:
      if (hasPEMArmour(input)) {
        result<std::vector<pemBlock>> blocks = decodePEMText(input);
        if (!blocks.ok()) return fail(*blocks.err);
        decompileBlocks(blocks.value, r);
        return r;
      }
      r.octets.assign(input.begin(), input.end());
      break;
    case InputForm::hex:
    case InputForm::base64: {
      result<bytes> octets = form == InputForm::hex ? decodeHexText(input) : decodeBase64Text(input);
      if (!octets.ok()) return fail(*octets.err);
      r.octets = std::move(octets.value);
      break;
    }
  }
  r.text = decompile(r.octets);
  return r;
}

}  // namespace tagsmith
