// Placeholder until the front end lands.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "scanner.h"

int main() {
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto r = tagsmith::compileText(in);
  if (!r.ok()) {
    std::fprintf(stderr, "Syntax error: %s\n", r.err->message().c_str());
    return 1;
  }
  std::fwrite(r.value.data(), 1, r.value.size(), stdout);
  return 0;
}
