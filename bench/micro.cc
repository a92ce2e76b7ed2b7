// Micro-benchmarks of the compiler's inner paths: hexadecimal decoding,
// base-128, integers, UTF-8 to UTF-16/UTF-32, deep nesting, PEM. Throughput
// is reported per octet of source text (or of data, for PEM).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ber/writer.h"
#include "decompile/pem.h"
#include "compile/group_compiler.h"
#include "base/text.h"

namespace {

using tagsmith::Bytes;

std::string hexDigits(size_t octets, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char kDigits[] = "0123456789abcdefABCDEF";
  std::string s(2 * octets, '0');
  for (char& c : s) c = kDigits[rng() % 22];
  return s;
}

void compile(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = tagsmith::compileText(text);
    if (!r.ok()) {
      state.SkipWithError(r.err->message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AppendHex(benchmark::State& state) {
  const std::string digits = hexDigits(static_cast<size_t>(state.range(0)), 1);
  Bytes out;
  for (auto _ : state) {
    out.clear();
    if (tagsmith::appendHex(out, digits)) state.SkipWithError("bad digits");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * digits.size()));
}
BENCHMARK(BM_AppendHex)->Arg(32)->Arg(64 << 10);

void BM_HexLines(benchmark::State& state) {
  std::string text = "OCTET_STRING {\n";
  const std::string digits = hexDigits(32 << 10, 2);
  for (size_t k = 0; k < digits.size(); k += 64) text.append("`").append(digits, k, 64).append("`\n");
  text += "}\n";
  compile(state, text);
}
BENCHMARK(BM_HexLines);

void BM_Base128(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<uint32_t> values(4096);
  for (uint32_t& v : values) v = rng() >> (rng() % 32);
  Bytes out;
  out.reserve(5 * values.size());
  for (auto _ : state) {
    out.clear();
    for (uint32_t v : values) tagsmith::appendBase128(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Base128);

void BM_ObjectIdentifiers(benchmark::State& state) {
  std::string text;
  std::mt19937 rng(4);
  for (int i = 0; i < 4096; ++i)
    text += "OBJECT_IDENTIFIER { 1.2.840." + std::to_string(rng() % 200000) + "." +
            std::to_string(rng() % 100) + ".1." + std::to_string(rng()) + " }\n";
  compile(state, text);
}
BENCHMARK(BM_ObjectIdentifiers);

void BM_Integers(benchmark::State& state) {
  std::string text = "SEQUENCE {\n";
  std::mt19937_64 rng(5);
  for (int i = 0; i < 16384; ++i) {
    const int64_t v = static_cast<int64_t>(rng()) >> (rng() % 64);
    text += "INTEGER { " + std::to_string(v) + " }\n";
  }
  text += "}\n";
  compile(state, text);
}
BENCHMARK(BM_Integers);

// Characters of one, two, three and four UTF-8 octets and a few escapes.
std::string unicodeText(char letter) {
  std::string text;
  const std::string chars = "aZ~\xc3\xa9\xce\xa9\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80\\n\\u00e9\\U0001F600";
  for (int line = 0; line < 2048; ++line) {
    text += std::string("BMPString { ") + letter + '"';
    for (int k = 0; k < 8; ++k) text += chars;
    text += "\" }\n";
  }
  return text;
}

void BM_UTF16Strings(benchmark::State& state) { compile(state, unicodeText('u')); }
BENCHMARK(BM_UTF16Strings);

void BM_UTF32Strings(benchmark::State& state) { compile(state, unicodeText('U')); }
BENCHMARK(BM_UTF32Strings);

void BM_QuotedStrings(benchmark::State& state) {
  std::string text;
  for (int line = 0; line < 4096; ++line)
    text += "UTF8String { \"Gr\xc3\xbcn & S\xc3\xb6hne \\\"Pr\xc3\xbc" "fstelle\\\" \\x41\\n host-" +
            std::to_string(line) + ".example\" }\n";
  compile(state, text);
}
BENCHMARK(BM_QuotedStrings);

void BM_Nesting(benchmark::State& state) {
  const auto depth = static_cast<size_t>(state.range(0));
  std::string text;
  text.reserve(12 * depth + 16);
  for (size_t i = 0; i < depth; ++i) text += "SEQUENCE {\n";
  text += "INTEGER { 1 }\n";
  for (size_t i = 0; i < depth; ++i) text += "}\n";
  compile(state, text);
}
BENCHMARK(BM_Nesting)->Arg(1000)->Arg(100000);

void BM_PEM(benchmark::State& state) {
  std::mt19937 rng(6);
  Bytes data(static_cast<size_t>(state.range(0)));
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (auto _ : state) {
    Bytes block = tagsmith::encodePEM("CERTIFICATE", data);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PEM)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
