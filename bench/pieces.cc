// Times decompileInPieces on files with and without helper threads, to show
// that no input prints slower with them:
//
//   tagsmith_pieces [--runs N] FILE...
//
// For each file (octets, DER or BER), the median wall time of N runs (7 by
// default) with 0 and with 3 helpers, taking turns, the text written into
// memory, and the ratio. The text is the same either way (the tests check that).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decompile/printer.h"

namespace {

double secondsOf(const std::vector<uint8_t>& in, unsigned threads, size_t& textSize) {
  tagsmith::PiecesOptions options;
  options.threads = threads;
  size_t size = 0;
  const auto start = std::chrono::steady_clock::now();
  tagsmith::decompileInPieces(in, [&size](std::string_view chunk) { size += chunk.size(); }, tagsmith::FastPaths::on,
                              options);
  textSize = size;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--runs N] FILE...\n", argv[0]);
    return 2;
  }
  std::printf("%-28s %12s %12s %10s %10s %7s\n", "file", "octets", "text", "0 helpers", "3 helpers", "ratio");
  for (int k = first; k < argc; ++k) {
    std::ifstream file(argv[k], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[k]);
      return 1;
    }
    const std::vector<uint8_t> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Runs with and without helpers take turns, so that a change in the
    // machine's load weighs on both alike.
    size_t text0 = 0, text3 = 0;
    std::vector<double> times0, times3;
    for (int r = 0; r < runs; ++r) {
      times0.push_back(secondsOf(in, 0, text0));
      times3.push_back(secondsOf(in, 3, text3));
    }
    const double without = median(times0), with = median(times3);
    std::string name = argv[k];
    if (name.size() > 28) name = "..." + name.substr(name.size() - 25);
    std::printf("%-28s %12zu %12zu %9.4fs %9.4fs %6.2fx\n", name.c_str(), in.size(), text0, without, with,
                without / with);
  }
}
