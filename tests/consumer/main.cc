// Uses the library through its public header: compiles a text, wraps it in
// PEM and reports an error. Exits 0 when every result is the expected one.
#include <tagsmith/tagsmith.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  const tagsmith::CompileResult r = tagsmith::compile("SEQUENCE { INTEGER { 5 } }");
  expect(r.ok(), "the text compiles");
  expect(r.octets == std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x05}, "the octets");
  expect(tagsmith::toPEM("TEST", r.octets) == "-----BEGIN TEST-----\nMAMCAQU=\n-----END TEST-----\n",
         "the PEM block");

  const tagsmith::CompileResult bad = tagsmith::compile("SEQUENCE {\n  INTEGER { 5 }\n");
  expect(!bad.ok(), "an unclosed group fails");
  expect(bad.error && bad.error->message == "line 1: unmatched '{'" && bad.error->line == 1,
         "the error message and line");

  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
