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
    out.error = SyntaxError{r.err->message(), r.err->line()};
  }
  return out;
}

std::string toPEM(std::string_view label, std::span<const std::uint8_t> octets) {
  const bytes block = encodePEM(label, octets);
  return std::string(block.begin(), block.end());
}

}  // namespace tagsmith
